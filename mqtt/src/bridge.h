/* SPDX-License-Identifier: MIT */
// The bridge: the board's readings and alarms out to the broker, set
// commands in from it. The broker's side and the alarms run on one thread
// around one wait; MCU reads and commands run on the MCU worker's thread and
// hand their results back to that loop, as the library's alarm threads hand
// over theirs through the alarm inbox. So an alarm never waits for the line.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alarm_inbox.h"
#include "alarm_queue.h"
#include "alarms_in_flight.h"
#include "event_loop.h"
#include "exit_status.h"
#include "feature_table.h"
#include "mcu_worker.h"
#include "mqtt_connection.h"
#include "options.h"

namespace krm5830mqtt {

class Bridge {
public:
    // The settings as they are now (file and command line), checked; throws
    // std::runtime_error with the reason.
    using Reload = std::function<Options()>;

    // Construct before the library connects (the event loop blocks the stop
    // signals for the library's threads). `reload` is asked at every SIGHUP.
    explicit Bridge(const Options& options, Reload reload = {});

    // Until SIGINT or SIGTERM; returns the exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    // A command from the broker, and where its result goes besides set/<feature>/result.
    struct Command {
        std::string feature, payload;
        ResponseRequest response;
    };

    void connect();
    void onConnected();
    void onLost(const std::string& reason);
    void onMessage(const std::string& topic, const std::string& payload, bool retained, const ResponseRequest& response);
    void onAcknowledged(int mid, int reason);
    void onAlarmRefused(int reason);
    void noteTakeover();
    void reload();
    void applySettings();

    // Each asks the MCU worker for a read; the loop takes up its result.
    void pollLiveValues();
    void onLiveValues(const krm5830ctl::Values& ignition, const krm5830ctl::Values& voltage);
    void onPollFailed(const krm5830ctl::CtlError& error);
    void publishStatus();
    void onStatus(std::optional<krm5830ctl::Json> document, const std::string& error);
    // The last status read again, with the bridge's counters as they are now.
    void publishBridgeCounters();
    void queueAlarms();
    void publishQueuedAlarms();
    void runCommands();
    // `logged`: false for the refusals of a flood, which noteRefusedCommands() sums up.
    void onCommandDone(const Command& command, const krm5830ctl::Json& result, bool logged = true);
    void noteRefusedCommands();
    // Logs and publishes a change in whether the alarm queue reaches the disk.
    void noteStateDirectory();
    void stop();

    void publish(const std::string& subtopic, const std::string& payload, bool retain);
    std::chrono::milliseconds untilNextTimer() const;
    void keepWatchdogFed();

    Options options_;
    Reload reload_;
    krm5830ctl::EventLoop loop_{krm5830ctl::EventLoop::Hangup::Reloads};
    krm5830ctl::AlarmInbox inbox_;
    AlarmQueue queue_;
    ConnectionSettings settings_;
    std::unique_ptr<MqttConnection> connection_;

    krm5830ctl::Target ignition_, voltage_;
    std::optional<std::string> ignitionSent_;
    std::optional<int> millivoltsSent_;
    bool pollFailing_ = false, statusFailing_ = false;
    std::string diskErrorShown_;
    std::optional<krm5830ctl::Json> lastStatus_;  // without the bridge's counters
    size_t statusQueued_ = 0;                     // alarms_queued last published
    std::string statusSent_;                      // the status last published on this connection
    Clock::time_point statusSentAt_;
    std::optional<long> statusMillivoltsSent_;  // its supply voltage

    AlarmsInFlight inFlight_;
    // Alarms the broker refused at its last try; while any is, alarms wait for retryAlarmsAt_.
    size_t alarmsRefused_ = 0;
    bool alarmsHeld_ = false;
    Clock::time_point retryAlarmsAt_;

    std::deque<Command> commands_;  // waiting, at most kCommandsWaiting
    bool commandPending_ = false;   // one at a time on the MCU's thread, between the reads
    size_t commandsRefused_ = 0;    // since the last log line that said so
    Clock::time_point commandsRefusedLogged_;

    bool pollPending_ = false, statusPending_ = false;
    bool statusAgain_ = false;  // something changed while a status was being read
    int pollTimeouts_ = 0;      // in a row
    int offlineMid_ = -1;  // `offline` at a clean stop, until acknowledged
    int attempts_ = 0;
    std::optional<Clock::time_point> connectedAt_;
    std::string sessionToken_;  // this run's, on <prefix>/session
    std::string previousToken_;  // the last run's
    Clock::time_point nextAttempt_, attemptDeadline_, nextPoll_, nextStatus_;
    std::chrono::microseconds watchdogEvery_{0};  // zero: systemd's watchdog is off
    Clock::time_point nextWatchdog_;

    // Last: its thread ends before the rest goes.
    McuWorker mcu_{loop_};
};

}  // namespace krm5830mqtt
