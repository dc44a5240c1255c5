// SPDX-License-Identifier: MIT
// watch: alarms as they arrive, and ignition and supply voltage when they
// change, one time-stamped line each, until SIGINT or SIGTERM.
#include <krm5830.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "alarm_inbox.h"
#include "commands.h"
#include "device.h"
#include "event_loop.h"
#include "exit_status.h"
#include "feature_table.h"
#include "number_options.h"
#include "render.h"
#include "timestamp.h"

namespace krm5830ctl {

namespace {

struct WatchOptions {
    double interval = 1.0;     // seconds between ignition/voltage reads; 0: alarms only
    double voltageStep = 0.5;  // volts of change that make a new voltage line
    bool json = false;
};

class Printer {
public:
    explicit Printer(bool json) : json_(json) {}

    // One event: `text` for people, `fields` added to the JSON line.
    void emit(std::chrono::system_clock::time_point when, const char* event, const std::string& text, Json fields) {
        const std::string time = isoLocalTime(when);
        if (json_) {
            Json line = Json::object();
            line["time"] = time;
            line["event"] = event;
            line.update(fields);
            printLine(jsonText(line));
        } else {
            printLine(time + " " + event + " " + text);
        }
    }

private:
    bool json_;
};

// Reads ignition and voltage through the feature table and reports changes.
class LiveValues {
public:
    LiveValues(Printer& printer, double voltageStep)
        : printer_(printer), step_(voltageStep), ignition_(*findTarget("ignition")), voltage_(*findTarget("voltage")) {}

    void poll() {
        const auto now = std::chrono::system_clock::now();
        const Values ignition = ignition_.feature->read();
        if (!lastIgnition_ || *lastIgnition_ != ignition) {
            printer_.emit(now, "ignition", readingText(ignition_, ignition, ""),
                          {{ignition_.feature->jsonKey, readingJson(ignition_, ignition)}});
            lastIgnition_ = ignition;
        }
        const Values voltage = voltage_.feature->read();
        const int millivolts = codeOf(voltage[0]);
        if (!lastMillivolts_ || std::abs(millivolts - *lastMillivolts_) >= std::lround(step_ * 1000)) {
            printer_.emit(now, "voltage", readingText(voltage_, voltage, ""),
                          {{voltage_.feature->jsonKey, readingJson(voltage_, voltage)}});
            lastMillivolts_ = millivolts;
        }
    }

private:
    Printer& printer_;
    double step_;
    Target ignition_, voltage_;
    std::optional<Values> lastIgnition_;
    std::optional<int> lastMillivolts_;
};

// Alarms only: how often the MCU is asked whether it is still there.
constexpr auto kLivenessCheck = std::chrono::seconds(2);

void checkMcuAnswers() {
    int version = 0;
    expectQuery(GetMCUVersion(&version), "GetMCUVersion");
}

// The MCU's line as the watch sees it. A request that cannot be written means
// the line is down for now (the library reopens a device, krm5830d its line,
// and the library a connection krm5830d closed when it stopped or restarted):
// the watch says so once and carries on, and says when it is back. It ends
// when the MCU stays silent on a line that is up, or when the port is closed
// for good.
class LineWatch {
public:
    explicit LineWatch(Printer& printer) : printer_(printer) {}

    template <class Round>
    void run(Round&& round) {
        try {
            round();
        } catch (const CtlError& e) {
            if (e.result() == KRM5830_E_WRITE) return report(false);
            if (e.result() == KRM5830_E_TIMEOUT && ++unanswered_ < kUnansweredToEnd) return;
            if (e.result() == KRM5830_E_PORT)
                throw CtlError(ExitStatus::NoReply, "watch: the MCU's port is no longer open");
            throw CtlError(e.status(), std::string("watch: ") + e.what(), e.result());
        }
        unanswered_ = 0;
        report(true);
    }

private:
    // Requests that may go unanswered in a row: one can be lost to a line
    // that goes down while it is under way.
    static constexpr int kUnansweredToEnd = 3;

    void report(bool up) {
        if (up == up_) return;
        up_ = up;
        const char* state = up ? "up" : "down";
        printer_.emit(std::chrono::system_clock::now(), "line", state, {{"line", state}});
    }

    Printer& printer_;
    bool up_ = true;
    int unanswered_ = 0;
};

void printAlarms(AlarmInbox& inbox, Printer& printer) {
    for (const Alarm& alarm : inbox.take()) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", alarm.value);
        printer.emit(alarm.when, "alarm", std::string(hex) + " " + alarmText(alarm.value),
                     {{"value", alarm.value}, {"alarms", alarmJson(alarm.value)}});
    }
}

ExitStatus runWatch(const WatchOptions& options) {
    using namespace std::chrono;
    EventLoop loop;  // before Connect: the library's threads must inherit the blocked signals
    AlarmInbox inbox(loop);
    Session session;
    Printer printer(options.json);
    LiveValues live(printer, options.voltageStep);
    LineWatch line(printer);
    const bool polling = options.interval > 0;
    // Alarms only: nothing else would notice a lost line, so the MCU is asked
    // quietly for its firmware version every few seconds.
    const auto period = polling ? duration_cast<steady_clock::duration>(duration<double>(options.interval))
                                : duration_cast<steady_clock::duration>(kLivenessCheck);
    auto nextPoll = steady_clock::now();
    for (;;) {
        if (steady_clock::now() >= nextPoll) {
            line.run([&] {
                if (polling)
                    live.poll();
                else
                    checkMcuAnswers();
            });
            nextPoll = std::max(nextPoll + period, steady_clock::now());
        }
        const auto timeout = duration_cast<milliseconds>(nextPoll - steady_clock::now()) + milliseconds(1);
        const auto event = loop.wait(timeout);
        printAlarms(inbox, printer);
        if (event == EventLoop::Event::Stop) break;
    }
    return ExitStatus::Ok;
}

}  // namespace

void addWatchCommand(CLI::App& app, Action& action) {
    auto options = std::make_shared<WatchOptions>();
    auto* cmd = app.add_subcommand(
        "watch", "Print alarms as they arrive, and ignition and supply voltage when they change, until interrupted");
    cmd->add_option("--interval", options->interval, "Seconds between ignition/voltage reads; 0 for alarms only")
        ->capture_default_str()
        ->check(finiteNumber(0.0, 3600.0));
    cmd->add_option("--voltage-step", options->voltageStep, "Change in volts that prints a new voltage line")
        ->capture_default_str()
        ->check(finiteNumber(0.0, 100.0));
    cmd->add_flag("--json", options->json, "One JSON object per line (schema in the README)");
    cmd->footer("Each line: ISO 8601 local time, the event, its value. Ends cleanly on SIGINT or SIGTERM.\n"
                "On the device itself (no krm5830d) it holds the port while it runs, and other programs find it in use.");
    cmd->callback([&action, options] { action = [options] { return runWatch(*options); }; });
}

}  // namespace krm5830ctl
