// SPDX-License-Identifier: MIT
#include "bridge.h"

#include <krm5830.h>
#include <poll.h>
#include <unistd.h>
#include <systemd/sd-daemon.h>

#include <cmath>
#include <cstdio>
#include <fstream>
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
// Commands waiting for the MCU, at most: a flood is refused, not queued without end.
constexpr size_t kCommandsWaiting = 64;
// Keep-alive periods a connection must have lasted for the back-off to start again.
constexpr int kSteadyConnectionKeepalives = 2;
// The back-off step after a connection that lasted: a broker restart loses a
// fleet's connections at once, and their first attempts are spread over it.
constexpr double kSpreadAfterLoss = 8.0;
// How long a clean stop waits for the broker to take `offline`.
constexpr milliseconds kStopBound{2000};
// Missed replies in a row (a second each) that make a silent MCU a lost line.
constexpr int kTimeoutsOfALostLine = 3;

void log(const std::string& message) { std::cerr << "krm5830-mqtt: " << message << std::endl; }

std::chrono::steady_clock::duration span(double seconds) {
    return duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string volts(int millivolts) { return oneDecimal(millivolts / 1000.0); }

}  // namespace

Bridge::Bridge(const Options& options, Reload reload)
    : options_(options),
      reload_(std::move(reload)),
      inbox_(loop_),
      queue_(options.stateDir, static_cast<size_t>(options.queueLimit)),
      ignition_(*findTarget("ignition")),
      voltage_(*findTarget("voltage")) {
    std::random_device entropy;
    sessionToken_ = std::to_string(::getpid()) + "-" + std::to_string(entropy()) + std::to_string(entropy());
    // The last run's token, kept beside the queue: the token the broker still
    // holds from it is no second bridge. (No room on the disk: the worst is
    // one warning too many at the next start.)
    const std::string tokenFile = options_.stateDir + "/session";
    std::getline(std::ifstream(tokenFile), previousToken_);
    std::ofstream(tokenFile, std::ios::trunc) << sessionToken_ << '\n';
    applySettings();
}

void Bridge::applySettings() {
    settings_ = {};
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

// Without a connection the message is dropped, not kept. Readings recover because onConnected()
// sends them afresh; alarms have their own queue.
void Bridge::publish(const std::string& subtopic, const std::string& payload, bool retain) {
    if (connection_ && connection_->up()) connection_->publish(options_.prefix + "/" + subtopic, payload, retain);
}

void Bridge::connect() {
    inFlight_.clear();
    attemptDeadline_ = Clock::now() + std::chrono::seconds(options_.keepalive);
    connection_ = std::make_unique<MqttConnection>(
        settings_, ConnectionEvents{[this] { onConnected(); }, [this](const std::string& r) { onLost(r); },
                                    [this](const std::string& t, const std::string& p, bool r, const ResponseRequest& q) {
                                        onMessage(t, p, r, q);
                                    },
                                    [this](int mid, int reason) { onAcknowledged(mid, reason); },
                                    [this] { loop_.wake(); }});
}

void Bridge::onConnected() {
    log("connected to " + options_.url.host + ":" + std::to_string(options_.url.port));
    connectedAt_ = Clock::now();
    statusSent_.clear();  // a new connection gets the status at once
    alarmsHeld_ = false;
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
    const bool lasted =
        connectedAt_ && Clock::now() - *connectedAt_ >= kSteadyConnectionKeepalives * std::chrono::seconds(options_.keepalive);
    connectedAt_.reset();
    if (connection_ && connection_->takenOver()) noteTakeover();
    // Back-off steps of 1, 2, 4, ... seconds up to --reconnect-max; after a
    // connection that lasted, the steps start at kSpreadAfterLoss. Every
    // attempt waits a random time up to its step, so that a fleet that lost
    // the broker together does not come back together.
    double step = std::min(options_.reconnectMax, std::ldexp(1.0, std::min(attempts_, 20)));
    if (lasted) {
        step = std::min(options_.reconnectMax, kSpreadAfterLoss);
        attempts_ = static_cast<int>(std::log2(kSpreadAfterLoss));
    }
    static std::minstd_rand random(std::random_device{}());
    const double delay = std::uniform_real_distribution<double>(0.0, 1.0)(random) * step;
    ++attempts_;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", delay);
    log("broker " + options_.url.host + ":" + std::to_string(options_.url.port) + ": " + reason + "; next attempt in " +
        seconds + " s");
    nextAttempt_ = Clock::now() + span(delay);
}

void Bridge::noteTakeover() {
    log("the broker gave this board's session (client id " + settings_.clientId +
        ") to another client with the same id: does a second bridge run with device id " + options_.deviceId + "?");
}

void Bridge::onMessage(const std::string& topic, const std::string& payload, bool retained,
                       const ResponseRequest& response) {
    if (topic == options_.prefix + "/session") {
        // Each connection leaves its run's token here, retained; one that is
        // neither ours nor our last run's is a second client under our id.
        if (payload != sessionToken_ && payload != previousToken_ && !payload.empty()) noteTakeover();
        return;
    }
    const std::string setPrefix = options_.prefix + "/set/";
    if (!topic.starts_with(setPrefix)) return;
    const std::string feature = topic.substr(setPrefix.size());
    if (feature.empty() || feature.find('/') != std::string::npos) return;
    // A retained command would be carried out again at every connection.
    Command command{feature, payload, response};
    if (retained) return onCommandDone(command, refusedResult("retained commands are not carried out"));
    if (commands_.size() >= kCommandsWaiting) {
        // A flood: each sender still gets an answer, the log one line for many.
        ++commandsRefused_;
        return onCommandDone(command,
                             refusedResult("too many commands waiting (" + std::to_string(kCommandsWaiting) +
                                           "): refused, nothing sent to the MCU"),
                             false);
    }
    commands_.push_back(std::move(command));
}

void Bridge::onAcknowledged(int mid, int reason) {
    if (mid == offlineMid_) offlineMid_ = -1;
    // 0x80 and above: the broker did not take it (an ACL, a quota). Not a delivery.
    if (reason >= 0x80) {
        if (inFlight_.refused(mid)) onAlarmRefused(reason);
        return;
    }
    const size_t delivered = inFlight_.acknowledged(mid);
    queue_.dropFront(delivered);
    if (delivered > 0 && alarmsRefused_ > 0) {
        alarmsRefused_ = 0;
        log("the broker takes alarms again");
        publishBridgeCounters();
    }
    // The status at connection counted alarms that are delivered now.
    if (delivered > 0 && queue_.empty() && lastStatus_ && statusQueued_ > 0) publishBridgeCounters();
}

void Bridge::onAlarmRefused(int reason) {
    const bool first = alarmsRefused_ == 0 && !alarmsHeld_;
    ++alarmsRefused_;
    // The refused alarm stays first in the queue: nothing behind it is sent
    // on until it is tried again, after the longest reconnect wait.
    const double retry = std::min(options_.reconnectMax, 60.0);
    alarmsHeld_ = true;
    retryAlarmsAt_ = Clock::now() + span(retry);
    if (first)
        log(std::string("the broker refused an alarm on ") + options_.prefix + "/alarm: " + mosquitto_reason_string(reason) +
            " (reason " + std::to_string(reason) + "); it stays queued and is sent again every " + oneDecimal(retry) +
            " s until the broker takes it");
    publishBridgeCounters();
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
    // Nor does the retained status keep the last readings: the bridge's part only.
    lastStatus_ = Json::object();
    publishBridgeCounters();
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
    if (document && pollFailing_) return;  // read before the line went down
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
    if (!lastStatus_) return;
    Json doc = *lastStatus_;
    doc["bridge"] = {{"alarms_queued", queue_.size()}, {"alarms_dropped", queue_.dropped()}};
    if (alarmsRefused_ > 0) doc["bridge"]["alarms_refused"] = alarmsRefused_;
    if (!queue_.damage().empty()) doc["bridge"]["state_damaged"] = queue_.damage();
    if (!queue_.diskError().empty()) {
        doc["bridge"]["state_error"] = queue_.diskError();
        doc["bridge"]["alarms_not_saved"] = queue_.unsaved();
    }
    // Only a change goes out, and a heartbeat: an unchanged board costs
    // little. The supply voltage changes with its dead band, as its topic does.
    const std::string text = jsonText(doc);
    Json compared = doc;
    const char* const kVoltage = "supply_voltage_mv";
    if (statusMillivoltsSent_ && doc.contains(kVoltage) && doc[kVoltage].is_number_integer() &&
        std::abs(doc[kVoltage].get<long>() - *statusMillivoltsSent_) < std::lround(options_.voltageDeadband * 1000))
        compared[kVoltage] = *statusMillivoltsSent_;
    const auto now = Clock::now();
    if (jsonText(compared) == statusSent_ && now - statusSentAt_ < span(options_.statusHeartbeat)) return;
    if (!connection_ || !connection_->up()) return;
    statusQueued_ = queue_.size();
    statusSent_ = text;
    statusSentAt_ = now;
    statusMillivoltsSent_.reset();
    if (doc.contains(kVoltage) && doc[kVoltage].is_number_integer()) statusMillivoltsSent_ = doc[kVoltage].get<long>();
    publish("status", text, true);
}

// Alarms go through the disk queue even while the broker is connected; they leave it only when
// acknowledged.
void Bridge::queueAlarms() {
    for (const Alarm& alarm : inbox_.take()) {
        const Json payload = {{"time", isoLocalTime(alarm.when)}, {"value", alarm.value}, {"alarms", alarmJson(alarm.value)}};
        if (!queue_.push(payload.dump()))
            log("alarm queue full (" + std::to_string(options_.queueLimit) + "): alarm " + payload.dump() + " dropped");
    }
}

void Bridge::publishQueuedAlarms() {
    if (!connection_ || !connection_->up()) return;
    if (alarmsHeld_) {
        if (Clock::now() < retryAlarmsAt_) return;
        // Again from the oldest; what is still in flight will not count.
        alarmsHeld_ = false;
        inFlight_.clear();
    }
    while (inFlight_.size() < std::min(kAlarmWindow, queue_.size())) {
        const int mid = connection_->publish(options_.prefix + "/alarm", queue_.at(inFlight_.size()), false);
        if (mid < 0) return;
        inFlight_.sent(mid);
    }
}

void Bridge::runCommands() {
    while (!commandPending_ && !commands_.empty()) {
        Command command = std::move(commands_.front());
        commands_.pop_front();
        if (options_.readOnly) {
            onCommandDone(command, refusedResult("set commands are turned off on this board (read-only)"));
            continue;
        }
        // One at a time: the reads posted meanwhile go between two commands.
        commandPending_ = true;
        mcu_.post([this, command = std::move(command)]() -> McuWorker::Finish {
            Json result = runRemoteSet(command.feature, command.payload);
            return [this, command, result] {
                commandPending_ = false;
                onCommandDone(command, result);
            };
        });
    }
}

void Bridge::onCommandDone(const Command& command, const Json& result, bool logged) {
    const bool ok = result["ok"].get<bool>();
    const std::string text = jsonText(result);
    // Whatever the sender put into the payload stays on one bounded log line;
    // the refusals of a flood are counted and said together.
    if (logged)
        log("set " + escaped(command.feature) + " " + quote(command.payload) + ": " +
            (ok ? "done" : escaped(result["error"].get<std::string>(), 400)));
    publish("set/" + command.feature + "/result", text, false);
    // MQTT 5 request/response: the requester's own topic, with its correlation
    // data. Never one of this board's own topics, which the bridge alone fills.
    const auto& response = command.response;
    if (!response.topic.empty() && connection_ && connection_->up()) {
        if (response.topic.starts_with(options_.prefix + "/") || response.topic.starts_with("homeassistant/") ||
            connection_->publish(response.topic, text, false, response.correlation) < 0)
            log("set " + escaped(command.feature) + ": no answer on the response topic " + quote(response.topic) +
                " (not a topic the bridge publishes to)");
    }
    if (ok) publishStatus();
}

void Bridge::noteRefusedCommands() {
    if (commandsRefused_ == 0 || Clock::now() - commandsRefusedLogged_ < std::chrono::seconds(1)) return;
    log(std::to_string(commandsRefused_) + " set command" + (commandsRefused_ == 1 ? "" : "s") + " refused: " +
        std::to_string(kCommandsWaiting) + " were already waiting for the MCU");
    commandsRefused_ = 0;
    commandsRefusedLogged_ = Clock::now();
}

std::chrono::milliseconds Bridge::untilNextTimer() const {
    Clock::time_point next = std::min(nextPoll_, nextStatus_);
    if (!connection_) next = std::min(next, nextAttempt_);
    if (watchdogEvery_.count() > 0) next = std::min(next, nextWatchdog_);
    if (alarmsHeld_) next = std::min(next, retryAlarmsAt_);
    if (commandsRefused_ > 0) next = std::min(next, commandsRefusedLogged_ + std::chrono::seconds(1));
    // libmosquitto's keep-alive wants a turn at least every second.
    const auto wait = duration_cast<milliseconds>(next - Clock::now()) + milliseconds(1);
    return std::clamp(wait, milliseconds(0), milliseconds(connection_ ? 1000 : 60000));
}

// From the loop itself: a loop that hangs stops telling, and systemd restarts it.
void Bridge::keepWatchdogFed() {
    if (watchdogEvery_.count() == 0 || Clock::now() < nextWatchdog_) return;
    sd_notify(0, "WATCHDOG=1");
    nextWatchdog_ = Clock::now() + watchdogEvery_;
}

// The settings again, checked before anything changes: a bad file leaves the
// running ones as they are. Connection settings that changed take a new
// connection; the port and the state directory need a restart.
void Bridge::reload() {
    sd_notify(0, "RELOADING=1");
    try {
        if (!reload_) throw std::runtime_error("no configuration to read");
        Options fresh = reload_();
        for (const auto& [name, same] : {std::pair{"port", fresh.port == options_.port},
                                         std::pair{"state-dir", fresh.stateDir == options_.stateDir},
                                         std::pair{"queue-limit", fresh.queueLimit == options_.queueLimit}})
            if (!same) log(std::string("reload: ") + name + " changes only at the next start");
        fresh.port = options_.port;
        fresh.stateDir = options_.stateDir;
        fresh.queueLimit = options_.queueLimit;
        const Options before = std::exchange(options_, fresh);
        const ConnectionSettings settingsBefore = settings_;
        applySettings();
        const bool reconnect =
            settings_.url.host != settingsBefore.url.host || settings_.url.port != settingsBefore.url.port ||
            settings_.url.tls != settingsBefore.url.tls || settings_.clientId != settingsBefore.clientId ||
            settings_.username != settingsBefore.username || settings_.password != settingsBefore.password ||
            settings_.caFile != settingsBefore.caFile || settings_.certFile != settingsBefore.certFile ||
            settings_.keyFile != settingsBefore.keyFile || settings_.willTopic != settingsBefore.willTopic ||
            settings_.keepalive != settingsBefore.keepalive || before.readOnly != options_.readOnly ||
            before.homeAssistant != options_.homeAssistant;
        log(std::string("configuration reloaded") + (reconnect ? "; connecting again with it" : ""));
        if (reconnect) {
            const Options now = std::exchange(options_, before);  // offline under the old prefix
            stop();
            options_ = now;
            attempts_ = 0;
            nextAttempt_ = Clock::now();
        }
        nextPoll_ = nextStatus_ = Clock::now();
    } catch (const std::exception& e) {
        log(std::string("reload refused, the running configuration stays: ") + e.what());
    }
    sd_notify(0, "READY=1");
}

// A clean disconnect makes the broker discard the last will, so `offline` has to be published
// explicitly. The loop ends when onAcknowledged() resets offlineMid_, when the connection is lost
// or at the deadline; a failed publish gives -1 and skips it.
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
        // The diagnosis starts "cannot open the MCU's port: …" itself.
        log(portdiag::explainConnectFailure() + " (result " + std::to_string(connected) + ")");
        return 3;
    }
    sd_notify(0, "READY=1");
    log("publishing under " + options_.prefix + (options_.readOnly ? " (read-only)" : ""));
    if (!queue_.damage().empty()) log(queue_.damage());
    nextAttempt_ = nextPoll_ = nextStatus_ = nextWatchdog_ = Clock::now();
    if (uint64_t usec = 0; sd_watchdog_enabled(0, &usec) > 0) watchdogEvery_ = std::chrono::microseconds(usec / 3);
    while (true) {
        keepWatchdogFed();
        const auto now = Clock::now();
        if (!connection_ && now >= nextAttempt_) connect();
        if (connection_ && !connection_->up() && !connection_->gone() && now >= attemptDeadline_) {
            const bool looking = !connection_->started();
            connection_.reset();
            onLost((looking ? "the name lookup of the broker did not end within " : "no answer within ") +
                   std::to_string(options_.keepalive) + " s");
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
        queue_.sync();
        runCommands();
        noteRefusedCommands();
        noteStateDirectory();

        EventLoop::Watch watch;
        const bool watching = connection_ && connection_->socket() >= 0;
        if (watching) watch = {connection_->socket(), connection_->wantedEvents()};
        const auto event = loop_.wait(untilNextTimer(), watching ? &watch : nullptr);
        if (event == EventLoop::Event::Stop) break;
        if (event == EventLoop::Event::Reload) {
            reload();
            continue;
        }
        if (connection_) connection_->serve(watch.revents);
    }
    log("stopping");
    stop();
    mcu_.stop();  // no read in progress when the library lets go of the line
    Disconnect();
    return 0;
}

}  // namespace krm5830mqtt
