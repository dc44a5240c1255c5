// SPDX-License-Identifier: MIT
#include "power_policy.h"

#include <cstdio>

namespace krm5830power {

namespace {
// Decides when to shut down, as a state machine that neither reads a clock nor runs the action
// itself. An ignition that stays off leads from Watching through Debouncing and CountingDown to
// Acting; an enabled alarm jumps straight to Acting. Each input returns a Step with log lines and,
// where due, the request to act. The caller has to report the outcome through actionDone(), which
// leads to Done or, after a failure, to RetryWait and back to Acting. nextDeadline() tells when
// tick() has something to do.
constexpr unsigned kLowerVoltage = 0x02;
constexpr unsigned kOverTemperature = 0x04;
}  // namespace

// Gives the low byte in hex and then the known names: 0x06 becomes "0x06 lower voltage, over
// temperature". A bit without a name shows only in the hex value.
std::string describeAlarm(unsigned bits) {
    static constexpr struct {
        unsigned bit;
        const char* name;
    } kNames[] = {{0x01, "over voltage"}, {0x02, "lower voltage"}, {0x04, "over temperature"}, {0x08, "lower temperature"}};
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", bits & 0xFFu);
    std::string text = hex;
    const char* separator = " ";
    for (const auto& n : kNames) {
        if ((bits & n.bit) == 0) continue;
        text += separator;
        text += n.name;
        separator = ", ";
    }
    return text;
}

// Moving to Acting here keeps further alarms and ticks from starting a second action until
// actionDone() reports.
Step PowerPolicy::startShutdown(const std::string& reason) {
    phase_ = Phase::Acting;
    return {{"shutting down: " + reason}, true, reason};
}

Step PowerPolicy::ignition(bool on, Seconds now) {
    Step step;
    if (unreadable_) {
        unreadable_ = false;
        step.log.push_back("ignition readable again");
    }
    // Compared before lastIgnitionOn_ is overwritten; the later phases need to tell a change from
    // a repeated reading.
    const bool changed = on != lastIgnitionOn_;
    lastIgnitionOn_ = on;
    switch (phase_) {
    case Phase::Watching:
        // Only the first off reading sets offSince_. Repeated ones arrive in Debouncing and do not
        // extend it.
        if (!on) {
            phase_ = Phase::Debouncing;
            offSince_ = now;
            step.log.push_back("ignition off; debounce " + formatSeconds(settings_.countdown.debounce) + " s");
        }
        break;
    case Phase::Debouncing:
        if (on) {
            phase_ = Phase::Watching;
            step.log.push_back("ignition on again after " + formatSeconds(now - offSince_) +
                               " s, within the debounce: nothing to do");
        }
        break;
    case Phase::CountingDown:
        // The last point at which ignition on cancels the shutdown; from Acting on it is only
        // logged.
        if (on) {
            phase_ = Phase::Watching;
            step.log.push_back("ignition on: countdown cancelled with " + formatSeconds(deadline_ - now) + " s left");
        }
        break;
    case Phase::Acting:
    case Phase::RetryWait:
        if (changed) step.log.push_back(std::string("ignition ") + (on ? "on" : "off") + "; the shutdown already due goes on");
        break;
    // Needs a change to on, not just an on reading. After an alarm shutdown with the ignition
    // still on, it has to go off and on again before watching resumes.
    case Phase::Done:
        // A new key cycle: the host is still up after the action (a dry run,
        // or a command that did not power off), so watch again.
        if (on && changed) {
            phase_ = Phase::Watching;
            step.log.push_back("ignition on after the shutdown action; watching again");
        }
        break;
    }
    return step;
}

Step PowerPolicy::ignitionUnreadable(const std::string& why, Seconds) {
    Step step;
    // Logged once per run of failures; ignition() clears the flag. The phase stays as it is, so a
    // debounce or countdown keeps running on its deadline.
    if (!unreadable_) {
        unreadable_ = true;
        const bool due = phase_ == Phase::CountingDown || phase_ == Phase::Acting || phase_ == Phase::RetryWait;
        step.log.push_back("cannot read the ignition: " + why + (due ? "; the shutdown goes on" : ""));
    }
    return step;
}

Step PowerPolicy::alarm(unsigned bits, Seconds) {
    const std::string text = "alarm " + describeAlarm(bits);
    const bool busy = phase_ == Phase::Acting || phase_ == Phase::RetryWait || phase_ == Phase::Done;
    // An alarm skips debounce and countdown. Lower voltage is tested first, so with both bits set
    // and both shutdowns enabled it is the reason given.
    if ((bits & kLowerVoltage) != 0 && settings_.lowVoltageShutdown && !busy) {
        Step step = startShutdown("lower-voltage alarm");
        step.log.insert(step.log.begin(), text);
        return step;
    }
    if ((bits & kOverTemperature) != 0 && settings_.overTemperatureShutdown && !busy) {
        Step step = startShutdown("over-temperature alarm");
        step.log.insert(step.log.begin(), text);
        return step;
    }
    std::string note = busy ? "; a shutdown is already under way or done" : "; no action";
    // If not busy, a bit that gets this far has its shutdown disabled, as an enabled one has
    // returned above.
    if (!busy && (bits & kOverTemperature) != 0) note += " (over-temperature shutdown is off)";
    if (!busy && (bits & kLowerVoltage) != 0) note += " (lower-voltage shutdown is off)";
    return {{text + note}, false, {}};
}

Step PowerPolicy::tick(Seconds now) {
    const auto due = nextDeadline();
    // The deadline itself counts as due. An early call does nothing, so the caller may tick at any
    // time.
    if (!due || now < *due) return {};
    if (phase_ == Phase::Debouncing) {
        // Planned only when the debounce ends, so an off delay that arrived during the debounce is
        // still taken into account.
        const CountdownPlan plan = planCountdown(settings_.countdown, offDelay_);
        Step step{plan.notes, false, {}};
        if (plan.length <= Seconds(0)) {
            Step act = startShutdown("ignition off past the debounce");
            act.log.insert(act.log.begin(), step.log.begin(), step.log.end());
            return act;
        }
        phase_ = Phase::CountingDown;
        countdownLength_ = plan.length;
        // Counted from the end of the debounce, not from now, so a late tick does not eat into the
        // margin. With the debounce due at 102 and a length of 268 the deadline is 370, even if
        // the tick comes at 105.
        deadline_ = *due + plan.length;
        step.log.push_back("countdown started: shutdown in " + formatSeconds(plan.length) + " s");
        return step;
    }
    if (phase_ == Phase::CountingDown) {
        return startShutdown("countdown of " + formatSeconds(countdownLength_) + " s expired");
    }
    // RetryWait
    phase_ = Phase::Acting;
    return {{"retrying the shutdown action"}, true, "retry"};
}

Step PowerPolicy::actionDone(bool ok, const std::string& detail, Seconds now) {
    // A result that arrives in another phase is ignored.
    if (phase_ != Phase::Acting) return {};
    if (ok) {
        phase_ = Phase::Done;
        return {{"shutdown action done: " + detail}, false, {}};
    }
    phase_ = Phase::RetryWait;
    // The interval runs from the reported failure, not from the start of the action.
    deadline_ = now + settings_.retryInterval;
    return {{"shutdown action failed: " + detail + "; retrying in " + formatSeconds(settings_.retryInterval) + " s"},
            false,
            {}};
}

std::optional<Seconds> PowerPolicy::nextDeadline() const {
    switch (phase_) {
    case Phase::Debouncing:
        return offSince_ + settings_.countdown.debounce;
    case Phase::CountingDown:
    case Phase::RetryWait:
        return deadline_;
    // Watching and Done wait for an event and Acting for actionDone(), so no time limit applies.
    default:
        return std::nullopt;
    }
}

std::string PowerPolicy::status() const {
    switch (phase_) {
    case Phase::Watching:
        return "watching: ignition on";
    case Phase::Debouncing:
        return "debouncing: ignition off";
    case Phase::CountingDown:
        // This is the full length of the countdown, not the time left.
        return "countdown: shutdown in " + formatSeconds(countdownLength_) + " s";
    case Phase::Acting:
        return "shutting down";
    case Phase::RetryWait:
        return "retrying: shutdown action failed";
    case Phase::Done:
        return "shutdown requested";
    }
    return {};
}

}  // namespace krm5830power
