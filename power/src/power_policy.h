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

// What to do when the ignition is already off at the start (an RTC wake-up,
// say) and no key-off was kept from before a restart.
enum class BootWithIgnitionOff {
    Shutdown,  // as after a key-off now: debounce, countdown, shutdown (the battery is spared)
    Stay,      // stay up until a key cycle (on, then off)
};

struct PolicySettings {
    CountdownSettings countdown;
    bool lowVoltageShutdown = true;
    bool overTemperatureShutdown = false;
    Seconds retryInterval{10};  // after a failed shutdown action
    BootWithIgnitionOff bootWithIgnitionOff = BootWithIgnitionOff::Shutdown;
    Seconds unreadableLogInterval{60};  // repeats "cannot read the ignition" while it lasts
};

// The key-off as far as the readings tell: the last reading that saw the
// ignition on (the MCU's delay started after it) and the first that saw it
// off (the debounce started there). Kept across a restart of the service.
struct KeyOff {
    Seconds lastOn{0};
    Seconds offSince{0};
    bool spent = false;  // its shutdown action already ran
    bool operator==(const KeyOff&) const = default;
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
    const std::optional<OffDelay>& offDelay() const { return offDelay_; }
    // New settings (a reload): a countdown already running keeps its length.
    void reconfigure(const PolicySettings& settings) { settings_ = settings; }

    // The first reading, taken at `at`; `kept`: the key-off an earlier run of
    // the service saw (it goes on from there when the ignition is still off).
    Step start(bool on, Seconds at, const std::optional<KeyOff>& kept);
    // A reading was asked for at `at`; until it comes back (ignition() or
    // ignitionUnreadable()) the debounce cannot end: an answer not yet in is
    // no confirmed "off".
    void ignitionAsked(Seconds at) { asked_ = at; }
    // A reading; `at` is when it was asked for (the ignition was as read at
    // some time between `at` and now, so `at` is the safe side for "on").
    Step ignition(bool on, Seconds at);
    // A reading that failed: the ignition is not confirmed off.
    Step ignitionUnreadable(const std::string& why, Seconds now);
    Step alarm(unsigned bits, Seconds now);
    // The clock reached (or passed) nextDeadline().
    Step tick(Seconds now);
    Step actionDone(bool ok, const std::string& detail, Seconds now);

    std::optional<Seconds> nextDeadline() const;
    Phase phase() const { return phase_; }
    // What to keep across a restart: the key-off while the ignition is off.
    const std::optional<KeyOff>& keyOff() const { return keyOff_; }
    // One line for the service manager's status.
    std::string status() const;

private:
    Step startShutdown(const std::string& reason);
    // Why `kept` cannot still be the key-off of now, if it cannot.
    std::optional<std::string> staleness(const KeyOff& kept, Seconds at) const;
    void startDebounce(Seconds offSince, std::vector<std::string>& log);
    Step endDebounce(Seconds due);

    PolicySettings settings_;
    std::optional<OffDelay> offDelay_;
    Phase phase_ = Phase::Watching;
    std::optional<KeyOff> keyOff_;
    std::optional<Seconds> lastOn_;
    Seconds deadline_{0};
    Seconds countdownLength_{0};
    std::optional<Seconds> asked_;  // a reading not back yet, asked then
    std::optional<Seconds> unreadableSince_;
    Seconds unreadableLogged_{0};
    std::string unreadableWhy_;
    bool lastIgnitionOn_ = true;
    bool waitingForOn_ = false;  // booted with the ignition off and told to stay up
};

// "0x02 lower voltage": the alarm value and the names of its bits.
std::string describeAlarm(unsigned bits);

}  // namespace krm5830power
