// SPDX-License-Identifier: MIT
#include "bridge.h"

#include <krm5830.h>
#include <poll.h>
#include <unistd.h>
#include <systemd/sd-daemon.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>

#include "exit_status.h"
#include "homeassistant.h"
#include "mcu_link.h"
#include "payload_text.h"
#include "port_diagnosis.h"
#include "remote_set.h"
#include "render.h"
#include "status_report.h"
#include "timestamp.h"

namespace krm5830mqtt {

using namespace krm5830ctl;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

namespace {

// Alarms published and not yet acknowledged, at most.
constexpr size_t kAlarmWindow = 100;
// How long a connection must have lasted for the back-off to start again at 1 s.
constexpr std::chrono::seconds kSteadyConnection{60};
// How long a clean stop waits for the broker to take `offline`.
constexpr milliseconds kStopBound{2000};
// Missed replies in a row (a second each) that make a silent MCU a lost line.
constexpr int kTimeoutsOfALostLine = 3;

void log(const std::string& message) { std::cerr << "krm5830-mqtt: " << message << std::endl; }

std::chrono::steady_clock::duration span(double seconds) {
    return duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

std::string volts(int millivolts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", millivolts / 1000.0);
    return text;
}

}  // namespace

Bridge::Bridge(const Options& options)
    : options_(options),
      inbox_(loop_),
      queue_(options.stateDir, static_cast<size_t>(options.queueLimit)),
      ignition_(*findTarget("ignition")),
      voltage_(*findTarget("voltage")) {
    std::random_device entropy;
    sessionToken_ = std::to_string(::getpid()) + "-" + std::to_string(entropy()) + std::to_string(entropy());
    settings_.url = options_.url;
    settings_.clientId = "krm5830-" + options_.deviceId;
    settings_.username = options_.username;
    settings_.password = options_.password;
    settings_.caFile = options_.caFile;
    settings_.certFile = options_.certFile;
    settings_.keyFile = options_.keyFile;
    settings_.willTopic = options_.prefix + "/availability";
    settings_.willPayload = "offline";
    settings_.keepalive = options_.keepalive;
}

void Bridge::publish(const std::string& subtopic, const std::string& payload, bool retain) {
    if (connection_ && connection_->up()) connection_->publish(options_.prefix + "/" + subtopic, payload, retain);
}

void Bridge::connect() {
    inFlight_.clear();
    attemptDeadline_ = Clock::now() + std::chrono::seconds(options_.keepalive);
    connection_ = std::make_unique<MqttConnection>(
        settings_, ConnectionEvents{[this] { onConnected(); }, [this](const std::string& r) { onLost(r); },
                                    [this](const std::string& t, const std::string& p, bool r) { onMessage(t, p, r); },
                                    [this](int mid) { onAcknowledged(mid); }});
}

void Bridge::onConnected() {
    log("connected to " + options_.url.host + ":" + std::to_string(options_.url.port));
    connectedAt_ = Clock::now();
    publish("availability", pollFailing_ ? "offline" : "online", true);
    connection_->subscribe(options_.prefix + "/session");
    publish("session", sessionToken_, true);
    connection_->subscribe(options_.prefix + "/set/+");
    if (options_.homeAssistant)
        for (const auto& m : discoveryMessages(options_.deviceId, options_.prefix, options_.readOnly))
            connection_->publish(m.topic, m.payload, true);
    ignitionSent_.reset();
    millivoltsSent_.reset();
    publishStatus();
    pollLiveValues();
}

void Bridge::onLost(const std::string& reason) {
    // Only a connection that lasted starts the back-off afresh: a broker that
    // takes a client and drops it again is otherwise retried every second.
    if (connectedAt_ && Clock::now() - *connectedAt_ >= kSteadyConnection) attempts_ = 0;
    connectedAt_.reset();
    if (connection_ && connection_->takenOver()) noteTakeover();
    // Back-off: 1, 2, 4, ... seconds up to --reconnect-max, each cut by up to
    // half at random so that a fleet does not come back all at once.
    static std::minstd_rand random(std::random_device{}());
    const double jitter = 0.5 + 0.5 * std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const double delay = jitter * std::min(options_.reconnectMax, std::ldexp(1.0, std::min(attempts_, 20)));
    ++attempts_;
    log("broker " + options_.url.host + ":" + std::to_string(options_.url.port) + ": " + reason + "; next attempt in " +
        volts(static_cast<int>(delay * 1000)) + " s");
    nextAttempt_ = Clock::now() + span(delay);
}

void Bridge::noteTakeover() {
    log("the broker gave this board's session (client id " + settings_.clientId +
        ") to another client with the same id: does a second bridge run with device id " + options_.deviceId + "?");
}

void Bridge::onMessage(const std::string& topic, const std::string& payload, bool retained) {
    if (topic == options_.prefix + "/session") {
        // Each connection leaves its run's token here; another one means a
        // second client under our id (the first one seen may be from an
        // earlier run of this bridge).
        if (!sessionLeftover_) sessionLeftover_ = payload;
        if (payload != sessionToken_ && payload != *sessionLeftover_) noteTakeover();
        return;
    }
    const std::string setPrefix = options_.prefix + "/set/";
    if (!topic.starts_with(setPrefix)) return;
    const std::string feature = topic.substr(setPrefix.size());
    if (feature.empty() || feature.find('/') != std::string::npos) return;
    // A retained command would be carried out again at every connection.
    if (retained) {
        publish("set/" + feature + "/result", jsonText(refusedResult("retained commands are not carried out")), false);
        return;
    }
    commands_.emplace_back(feature, payload);
}

void Bridge::onAcknowledged(int mid) {
    if (mid == offlineMid_) offlineMid_ = -1;
    const size_t delivered = inFlight_.acknowledged(mid);
    queue_.dropFront(delivered);
    // The status at connection counted alarms that are delivered now.
    if (delivered > 0 && queue_.empty() && lastStatus_ && statusQueued_ > 0) publishBridgeCounters();
}

void Bridge::pollLiveValues() {
    if (pollPending_) return;
    pollPending_ = true;
    mcu_.post([this, ignition = ignition_, voltage = voltage_]() -> McuWorker::Finish {
        try {
            Values ignitionNow = ignition.feature->read();
            Values voltageNow = voltage.feature->read();
            return [this, ignitionNow, voltageNow] { onLiveValues(ignitionNow, voltageNow); };
        } catch (const CtlError& e) {
            return [this, e] { onPollFailed(e); };
        }
    });
}

void Bridge::onLiveValues(const Values& ignition, const Values& voltage) {
    pollPending_ = false;
    pollTimeouts_ = 0;
    if (pollFailing_) {
        pollFailing_ = false;
        log("the MCU answers again");
        publish("availability", "online", true);
        publishStatus();
    }
    if (!connection_ || !connection_->up()) return;
    bool changed = false;
    const std::string ignitionText = readingText(ignition_, ignition, "");
    if (ignitionSent_ != ignitionText) {
        publish("ignition", ignitionText, true);
        changed = ignitionSent_.has_value();
        ignitionSent_ = ignitionText;
    }
    const int millivolts = codeOf(voltage[0]);
    if (!millivoltsSent_ || std::abs(millivolts - *millivoltsSent_) >= std::lround(options_.voltageDeadband * 1000)) {
        publish("voltage", volts(millivolts), true);
        changed = changed || millivoltsSent_.has_value();
        millivoltsSent_ = millivolts;
    }
    if (changed) publishStatus();
}

void Bridge::onPollFailed(const CtlError& e) {
    pollPending_ = false;
    if (pollFailing_) return;
    // A missed reply is not a lost line: only a line the library found gone
    // (the port closed, a write refused) or an MCU that stays silent is.
    if (e.result() == KRM5830_E_TIMEOUT && ++pollTimeouts_ < kTimeoutsOfALostLine) return;
    pollFailing_ = true;
    // The board's readings are unknown while its line is down: say so, and
    // leave no retained value that would pass for the current one.
    log("cannot read ignition and voltage: " + std::string(e.what()) + "; offline until the MCU answers");
    publish("availability", "offline", true);
    publish("ignition", "", true);
    publish("voltage", "", true);
    ignitionSent_.reset();
    millivoltsSent_.reset();
}

void Bridge::noteStateDirectory() {
    if (queue_.diskError() == diskErrorShown_) return;
    diskErrorShown_ = queue_.diskError();
    if (diskErrorShown_.empty())
        log("the state directory " + options_.stateDir + " takes the alarm queue again");
    else
        log(diskErrorShown_ + "; alarms are kept in memory (at most " + std::to_string(options_.queueLimit) +
            ") until the state directory takes them");
    publishStatus();
}

void Bridge::publishStatus() {
    queue_.retrySaving();
    nextStatus_ = Clock::now() + span(options_.statusInterval);
    if (!connection_ || !connection_->up()) return;
    if (statusPending_) {
        statusAgain_ = true;  // the read under way may predate what changed
        return;
    }
    statusPending_ = true;
    mcu_.post([this]() -> McuWorker::Finish {
        try {
            Json errors;
            Json document = statusDocument(errors);
            return [this, document = std::move(document)]() mutable { onStatus(std::move(document), ""); };
        } catch (const CtlError& e) {
            return [this, error = std::string(e.what())] { onStatus(std::nullopt, error); };
        }
    });
}

void Bridge::onStatus(std::optional<Json> document, const std::string& error) {
    statusPending_ = false;
    if (document) {
        lastStatus_ = std::move(document);
        if (connection_ && connection_->up()) publishBridgeCounters();
        statusFailing_ = false;
    } else {
        if (!statusFailing_) log("cannot read the status: " + error);
        statusFailing_ = true;
    }
    if (std::exchange(statusAgain_, false)) publishStatus();
}

void Bridge::publishBridgeCounters() {
    Json doc = *lastStatus_;
    doc["bridge"] = {{"alarms_queued", queue_.size()}, {"alarms_dropped", queue_.dropped()}};
    if (!queue_.damage().empty()) doc["bridge"]["state_damaged"] = queue_.damage();
    if (!queue_.diskError().empty()) {
        doc["bridge"]["state_error"] = queue_.diskError();
        doc["bridge"]["alarms_not_saved"] = queue_.unsaved();
    }
    statusQueued_ = queue_.size();
    publish("status", jsonText(doc), true);
}

void Bridge::queueAlarms() {
    for (const Alarm& alarm : inbox_.take()) {
        const Json payload = {{"time", isoLocalTime(alarm.when)}, {"value", alarm.value}, {"alarms", alarmJson(alarm.value)}};
        if (!queue_.push(payload.dump()))
            log("alarm queue full (" + std::to_string(options_.queueLimit) + "): alarm " + payload.dump() + " dropped");
    }
}

void Bridge::publishQueuedAlarms() {
    if (!connection_ || !connection_->up()) return;
    while (inFlight_.size() < std::min(kAlarmWindow, queue_.size())) {
        const int mid = connection_->publish(options_.prefix + "/alarm", queue_.at(inFlight_.size()), false);
        if (mid < 0) return;
        inFlight_.sent(mid);
    }
}

void Bridge::runCommands() {
    while (!commands_.empty()) {
        auto [feature, payload] = std::move(commands_.front());
        commands_.pop_front();
        if (options_.readOnly) {
            onCommandDone(feature, payload, refusedResult("set commands are turned off on this board (read-only)"));
            continue;
        }
        mcu_.post([this, feature, payload]() -> McuWorker::Finish {
            Json result = runRemoteSet(feature, payload);
            return [this, feature, payload, result] { onCommandDone(feature, payload, result); };
        });
    }
}

void Bridge::onCommandDone(const std::string& feature, const std::string& payload, const Json& result) {
    const bool ok = result["ok"].get<bool>();
    // Whatever the sender put into the payload stays on one bounded log line.
    log("set " + escaped(feature) + " " + quote(payload) + ": " + (ok ? "done" : escaped(result["error"].get<std::string>(), 400)));
    publish("set/" + feature + "/result", jsonText(result), false);
    if (ok) publishStatus();
}

std::chrono::milliseconds Bridge::untilNextTimer() const {
    Clock::time_point next = std::min(nextPoll_, nextStatus_);
    if (!connection_) next = std::min(next, nextAttempt_);
    // libmosquitto's keep-alive wants a turn at least every second.
    const auto wait = duration_cast<milliseconds>(next - Clock::now()) + milliseconds(1);
    return std::clamp(wait, milliseconds(0), milliseconds(connection_ ? 1000 : 60000));
}

void Bridge::stop() {
    if (connection_ && connection_->up()) {
        offlineMid_ = connection_->publish(options_.prefix + "/availability", "offline", true);
        const auto deadline = Clock::now() + kStopBound;
        while (offlineMid_ >= 0 && connection_->up() && Clock::now() < deadline) {
            pollfd fd{connection_->socket(), connection_->wantedEvents(), 0};
            ::poll(&fd, 1, 100);
            connection_->serve(fd.revents);
        }
        connection_->disconnect();
    }
    connection_.reset();
}

int Bridge::run() {
    const int connected = Connect();
    if (connected != KRM5830_OK) {
        log("cannot open the MCU's port: " + portdiag::explainConnectFailure() + " (result " +
            std::to_string(connected) + ")");
        return 3;
    }
    sd_notify(0, "READY=1");
    log("publishing under " + options_.prefix + (options_.readOnly ? " (read-only)" : ""));
    if (!queue_.damage().empty()) log(queue_.damage());
    nextAttempt_ = nextPoll_ = nextStatus_ = Clock::now();
    while (true) {
        const auto now = Clock::now();
        if (!connection_ && now >= nextAttempt_) connect();
        if (connection_ && !connection_->up() && !connection_->gone() && now >= attemptDeadline_) {
            connection_.reset();
            onLost("no answer within " + std::to_string(options_.keepalive) + " s");
        }
        if (connection_ && connection_->gone()) connection_.reset();
        if (now >= nextPoll_) {
            pollLiveValues();
            nextPoll_ = std::max(nextPoll_ + span(options_.pollInterval), now);
        }
        if (now >= nextStatus_) publishStatus();
        for (const auto& finish : mcu_.takeFinished()) finish();
        queueAlarms();
        publishQueuedAlarms();
        runCommands();
        noteStateDirectory();

        EventLoop::Watch watch;
        const bool watching = connection_ && connection_->socket() >= 0;
        if (watching) watch = {connection_->socket(), connection_->wantedEvents()};
        if (loop_.wait(untilNextTimer(), watching ? &watch : nullptr) == EventLoop::Event::Stop) break;
        if (connection_) connection_->serve(watch.revents);
    }
    log("stopping");
    stop();
    mcu_.stop();  // no read in progress when the library lets go of the line
    Disconnect();
    return 0;
}

}  // namespace krm5830mqtt
