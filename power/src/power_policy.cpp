// SPDX-License-Identifier: MIT
#include "power_policy.h"

#include <cstdio>

namespace krm5830power {

namespace {
// Decides when to shut the host down, as a state machine fed with readings, alarms and the time. A
// key-off leads from Watching through Debouncing and CountingDown to Acting; an "on" reading
// cancels it before Acting, and an enabled alarm jumps straight there. The caller must run the
// action when a Step has shutDown set, then call actionDone(), which leads to Done or RetryWait.
// tick() moves on whatever waits for nextDeadline(). While the phase is Debouncing, keyOff_ is
// set, and the code dereferences it unchecked.
constexpr unsigned kLowerVoltage = 0x02;
constexpr unsigned kOverTemperature = 0x04;
}  // namespace

// Bits without a name show only in the hex value: 0x06 gives "0x06 lower voltage, over
// temperature", 0x12 gives "0x12 lower voltage".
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

// Runs nothing itself: the returned Step carries the order to the caller. After an alarm with the
// ignition on there is no key-off to mark as spent.
Step PowerPolicy::startShutdown(const std::string& reason) {
    phase_ = Phase::Acting;
    if (keyOff_) keyOff_->spent = true;  // a restart must not act on it again
    return {{"shutting down: " + reason}, true, reason};
}

void PowerPolicy::startDebounce(Seconds offSince, std::vector<std::string>& log) {
    phase_ = Phase::Debouncing;
    // lastOn_ may lie well before offSince, for instance after failed readings. Keeping both lets
    // the debounce run from the later time and the MCU's delay from the earlier one.
    keyOff_ = KeyOff{lastOn_.value_or(offSince), offSince};
    log.push_back("ignition off; debounce " + formatSeconds(settings_.countdown.debounce) + " s");
}

Step PowerPolicy::endDebounce(Seconds due) {
    // The last argument is the time gone since the last "on". With lastOn 100, offSince 102 and a
    // debounce of 5 s, due is 107 and 7 s are gone.
    const CountdownPlan plan = planCountdown(settings_.countdown, offDelay_, due - keyOff_->lastOn);
    Step step{plan.notes, false, {}};
    if (plan.length <= Seconds(0)) {
        Step act = startShutdown("ignition off past the debounce");
        act.log.insert(act.log.begin(), step.log.begin(), step.log.end());
        return act;
    }
    phase_ = Phase::CountingDown;
    countdownLength_ = plan.length;
    // Counted from the moment the debounce was due, not from now, so a late tick does not push the
    // shutdown back.
    deadline_ = due + plan.length;
    step.log.push_back("countdown started: shutdown in " + formatSeconds(plan.length) + " s");
    return step;
}

Step PowerPolicy::start(bool on, Seconds at, const std::optional<KeyOff>& kept) {
    Step step;
    lastIgnitionOn_ = on;
    if (on) {
        lastOn_ = at;
        if (kept) step.log.push_back("ignition on: the key-off kept from before this start no longer counts");
        return step;
    }
    // Times from one boot must run in this order; a kept key-off that breaks it is not resumed.
    const bool plausible = kept && kept->lastOn <= kept->offSince && kept->offSince <= at;
    const auto stale = plausible ? staleness(*kept, at) : std::nullopt;
    if (stale) step.log.push_back("the key-off kept from before this start no longer counts: " + *stale);
    if (plausible && !stale && kept->spent) {
        // The action ran and the host is still up (a dry run, a command that
        // did not power off): as after the action, the next change counts.
        lastOn_ = kept->lastOn;
        keyOff_ = kept;
        phase_ = Phase::Done;
        step.log.push_back("ignition off since before this start, and the shutdown action for that key-off already "
                           "ran: nothing more until the ignition changes");
        return step;
    }
    if (plausible && !stale) {
        lastOn_ = kept->lastOn;
        // The old offSince stays in force. With offSince 100, a debounce of 5 s and a start at
        // 130, the debounce was due at 105; a planned countdown of 60 s then ends at 165, as it
        // would have without the restart.
        phase_ = Phase::Debouncing;
        keyOff_ = kept;
        step.log.push_back("ignition off since before this start, last seen on " + formatSeconds(at - kept->lastOn) +
                           " s ago: going on from there");
        return step;
    }
    if (settings_.bootWithIgnitionOff == BootWithIgnitionOff::Stay) {
        waitingForOn_ = true;
        step.log.push_back("ignition off at the start: staying up until it has been on (boot-with-ignition-off = stay)");
        return step;
    }
    step.log.push_back("ignition off at the start: shutting down after the debounce and the countdown unless it "
                       "comes on (boot-with-ignition-off = shutdown)");
    lastOn_ = at;
    startDebounce(at, step.log);
    return step;
}

// With a delay of 60 s, a last "on" 75 s ago is stale and one 40 s ago is not. A disabled delay
// counts as 0 s, so any time gone makes the key-off stale. An unknown delay proves nothing, and
// the key-off counts.
std::optional<std::string> PowerPolicy::staleness(const KeyOff& kept, Seconds at) const {
    if (!offDelay_) return std::nullopt;
    const Seconds since = at - kept.lastOn;
    const Seconds delay = offDelay_->enabled ? offDelay_->length : Seconds(0);
    if (since <= delay) return std::nullopt;
    return "the ignition was last seen on " + formatSeconds(since) + " s ago, longer than the MCU's power-off delay of " +
           formatSeconds(delay) + " s: the MCU would have cut the power since, so the ignition has been on in between";
}

Step PowerPolicy::ignition(bool on, Seconds at) {
    Step step;
    // The answer is in, so nextDeadline() may end the debounce again.
    asked_.reset();
    if (unreadableSince_) {
        step.log.push_back("ignition readable again after " + formatSeconds(at - *unreadableSince_) + " s");
        unreadableSince_.reset();
    }
    const bool changed = on != lastIgnitionOn_;
    lastIgnitionOn_ = on;
    // Copied before an "on" reading clears keyOff_, because the debounce message below still needs
    // offSince.
    const std::optional<KeyOff> keyOff = keyOff_;
    if (on) {
        lastOn_ = at;
        keyOff_.reset();
        waitingForOn_ = false;
    }
    switch (phase_) {
    case Phase::Watching:
        // Further "off" readings while debouncing change nothing, so offSince stays at the first
        // of them.
        if (!on && !waitingForOn_) startDebounce(at, step.log);
        break;
    case Phase::Debouncing:
        if (on) {
            phase_ = Phase::Watching;
            step.log.push_back("ignition on again after " + formatSeconds(at - keyOff->offSince) +
                               " s, within the debounce: nothing to do");
        }
        break;
    case Phase::CountingDown:
        if (on) {
            phase_ = Phase::Watching;
            step.log.push_back("ignition on: countdown cancelled with " + formatSeconds(deadline_ - at) + " s left");
        }
        break;
    case Phase::Acting:
    case Phase::RetryWait:
        // Logged on a change only; otherwise each poll would repeat the line while the action
        // runs.
        if (changed) step.log.push_back(std::string("ignition ") + (on ? "on" : "off") + "; the shutdown already due goes on");
        break;
    case Phase::Done:
        // The host is still up after the action (a dry run, or a command
        // that did not power off): every change counts again.
        if (!changed) break;
        if (on) {
            phase_ = Phase::Watching;
            step.log.push_back("ignition on after the shutdown action; watching again");
        } else {
            step.log.push_back("ignition off after the shutdown action, and the host is still up");
            startDebounce(at, step.log);
        }
        break;
    }
    return step;
}

Step PowerPolicy::ignitionUnreadable(const std::string& why, Seconds now) {
    Step step;
    asked_.reset();
    // A countdown, an action or a retry survives a failed reading; a debounce does not.
    const bool due = phase_ == Phase::CountingDown || phase_ == Phase::Acting || phase_ == Phase::RetryWait;
    const std::string goesOn = due ? "; the shutdown goes on" : "";
    if (!unreadableSince_) {
        // Kept until a reading succeeds, while unreadableLogged_ moves with each line logged. At
        // the default of 60 s, an outage is logged at once and then at the first failure 60 s or
        // more after the previous line.
        unreadableSince_ = now;
        unreadableLogged_ = now;
        step.log.push_back("cannot read the ignition: " + why + goesOn);
    } else if (now - unreadableLogged_ >= settings_.unreadableLogInterval) {
        unreadableLogged_ = now;
        step.log.push_back("still cannot read the ignition, for " + formatSeconds(now - *unreadableSince_) +
                           " s: " + why + goesOn);
    }
    unreadableWhy_ = why;
    // lastOn_ is left alone. With "on" at 100, "off" at 102, a failure at 104 and "off" at 106, a
    // 5 s debounce ends at 111 and the plan counts 11 s since the last "on".
    if (phase_ == Phase::Debouncing) {
        // Not confirmed off: a line that failed may be hiding the key coming
        // back on. The MCU's delay still counts from the last "on" seen.
        phase_ = Phase::Watching;
        step.log.push_back("the ignition is not confirmed off: debounce stopped until a reading sees it off");
    }
    return step;
}

Step PowerPolicy::alarm(unsigned bits, Seconds) {
    const std::string text = "alarm " + describeAlarm(bits);
    // Done: the action went through, yet the host is still up and the MCU
    // warns again, so it counts again.
    const bool busy = phase_ == Phase::Acting || phase_ == Phase::RetryWait;
    // Tested before over-temperature, so it gives the reason when both bits are set and both
    // shutdowns are enabled. Debounce and countdown are skipped.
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
    std::string note = busy ? "; a shutdown is already under way" : "; no action";
    // An enabled shutdown has already returned above, so a bit still seen here while not busy
    // means its setting is off.
    if (!busy && (bits & kOverTemperature) != 0) note += " (over-temperature shutdown is off)";
    if (!busy && (bits & kLowerVoltage) != 0) note += " (lower-voltage shutdown is off)";
    return {{text + note}, false, {}};
}

Step PowerPolicy::tick(Seconds now) {
    const auto due = nextDeadline();
    if (!due || now < *due) return {};
    // Passes the due time rather than `now`, which endDebounce() needs to keep the countdown
    // exact.
    if (phase_ == Phase::Debouncing) return endDebounce(*due);
    if (phase_ == Phase::CountingDown) {
        return startShutdown("countdown of " + formatSeconds(countdownLength_) + " s expired");
    }
    // RetryWait
    phase_ = Phase::Acting;
    return {{"retrying the shutdown action"}, true, "retry"};
}

Step PowerPolicy::actionDone(bool ok, const std::string& detail, Seconds now) {
    // A result that arrives in any other phase is ignored, so it cannot start a retry.
    if (phase_ != Phase::Acting) return {};
    if (ok) {
        phase_ = Phase::Done;
        return {{"shutdown action done: " + detail}, false, {}};
    }
    phase_ = Phase::RetryWait;
    deadline_ = now + settings_.retryInterval;
    return {{"shutdown action failed: " + detail + "; retrying in " + formatSeconds(settings_.retryInterval) + " s"},
            false,
            {}};
}

std::optional<Seconds> PowerPolicy::nextDeadline() const {
    switch (phase_) {
    case Phase::Debouncing:
        // A reading still out may yet say "on" or fail: the debounce ends
        // once it is back.
        if (asked_) return std::nullopt;
        // Worked out anew from the settings, so a reload moves a running debounce; deadline_ was
        // fixed when the countdown or the retry wait began.
        return keyOff_->offSince + settings_.countdown.debounce;
    case Phase::CountingDown:
    case Phase::RetryWait:
        return deadline_;
    default:
        return std::nullopt;
    }
}

std::string PowerPolicy::status() const {
    std::string text;
    switch (phase_) {
    case Phase::Watching:
        text = waitingForOn_     ? "staying up: ignition off since the start (boot-with-ignition-off = stay)"
               : lastIgnitionOn_ ? "watching: ignition on"
                                 : "watching: ignition not confirmed off";
        break;
    case Phase::Debouncing:
        text = "debouncing: ignition off";
        break;
    case Phase::CountingDown:
        // The full length, not what is left: the text stays the same throughout the countdown and
        // needs no repeated notification.
        text = "countdown: shutdown in " + formatSeconds(countdownLength_) + " s";
        break;
    case Phase::Acting:
        text = "shutting down";
        break;
    case Phase::RetryWait:
        text = "retrying: shutdown action failed";
        break;
    case Phase::Done:
        text = "shutdown requested";
        break;
    }
    if (unreadableSince_) text += "; cannot read the ignition: " + unreadableWhy_;
    return text;
}

}  // namespace krm5830power
