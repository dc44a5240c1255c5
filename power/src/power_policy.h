/* SPDX-License-Identifier: MIT */
// The service's decisions, free of system calls: ignition samples, alarms and
// the passing of time in; log lines and "shut down now" out. Time comes in as
// an argument (seconds on a monotonic clock), so tests drive it directly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "countdown_plan.h"
#include "seconds.h"

namespace krm5830power {

struct PolicySettings {
    CountdownSettings countdown;
    bool lowVoltageShutdown = true;
    bool overTemperatureShutdown = false;
    Seconds retryInterval{10};  // after a failed shutdown action
};

struct Step {
    std::vector<std::string> log;
    bool shutDown = false;  // run the shutdown action now, then report with actionDone()
    std::string reason;     // why, when shutDown
};

class PowerPolicy {
public:
    enum class Phase { Watching, Debouncing, CountingDown, Acting, RetryWait, Done };

    explicit PowerPolicy(PolicySettings settings) : settings_(std::move(settings)) {}

    // The MCU's power-off delay as last read (empty: unknown).
    void setOffDelay(std::optional<OffDelay> delay) { offDelay_ = delay; }

    Step ignition(bool on, Seconds now);
    Step ignitionUnreadable(const std::string& why, Seconds now);
    Step alarm(unsigned bits, Seconds now);
    // The clock reached (or passed) nextDeadline().
    Step tick(Seconds now);
    Step actionDone(bool ok, const std::string& detail, Seconds now);

    std::optional<Seconds> nextDeadline() const;
    Phase phase() const { return phase_; }
    // One line for the service manager's status.
    std::string status() const;

private:
    Step startShutdown(const std::string& reason);

    PolicySettings settings_;
    std::optional<OffDelay> offDelay_;
    Phase phase_ = Phase::Watching;
    Seconds offSince_{0};
    Seconds deadline_{0};
    Seconds countdownLength_{0};
    bool unreadable_ = false;
    bool lastIgnitionOn_ = true;
};

// "0x02 lower voltage": the alarm value and the names of its bits.
std::string describeAlarm(unsigned bits);

}  // namespace krm5830power
