// SPDX-License-Identifier: MIT
#include "countdown_plan.h"

#include <algorithm>
#include <array>

namespace krm5830power {

// Works out how long the host may wait after the debounce before it must shut down. The codes
// index a table of seconds, so 2 gives 300, and a code outside 0 to 7 gives no value.
// planCountdown takes a fixed length as it is and only adds warnings to it; otherwise it subtracts
// debounce and margin from the MCU's delay. An unknown or disabled delay leaves no time to count
// on, so the plan is then zero.
std::optional<Seconds> offDelayOfCode(int code) {
    static constexpr std::array<double, 8> kSeconds = {20, 60, 300, 600, 1800, 3600, 6 * 3600, 18 * 3600};
    if (code < 0 || code >= static_cast<int>(kSeconds.size())) return std::nullopt;
    return Seconds(kSeconds[static_cast<size_t>(code)]);
}

namespace {

std::string describe(const OffDelay& delay) {
    return "the MCU's power-off delay is " + formatSeconds(delay.length) + " s";
}

// Needs settings.fixed to hold a value. The delay never changes the length here, only the notes.
CountdownPlan fixedPlan(const CountdownSettings& settings, const std::optional<OffDelay>& delay) {
    CountdownPlan plan{*settings.fixed, {"countdown " + formatSeconds(*settings.fixed) + " s (configured)"}};
    if (!delay) {
        plan.notes.push_back("warning: the MCU's power-off delay is unknown; it may cut power before the countdown ends");
    } else if (!delay->enabled) {
        // Equality counts as too long: debounce 2 plus countdown 58 against a delay of 60 already
        // warns.
        plan.notes.push_back("warning: the MCU's power-off delay is off: it cuts power at once when the ignition goes off");
    } else if (settings.debounce + *settings.fixed >= delay->length) {
        plan.notes.push_back("warning: debounce " + formatSeconds(settings.debounce) + " s + countdown " +
                             formatSeconds(*settings.fixed) + " s outlast " + describe(*delay) +
                             ": the MCU may cut power before the host is down");
    }
    return plan;
}

}  // namespace

CountdownPlan planCountdown(const CountdownSettings& settings, const std::optional<OffDelay>& delay) {
    if (settings.fixed) return fixedPlan(settings, delay);
    if (!delay)
        return {Seconds(0), {"warning: the MCU's power-off delay is unknown: shutting down at once"}};
    if (!delay->enabled)
        return {Seconds(0), {"the MCU's power-off delay is off: the MCU cuts power at once; shutting down at once"}};
    // A delay of 300 with debounce 2 and margin 30 leaves 268; a delay of 20 would give -12 and is
    // raised to 0.
    const Seconds length = std::max(Seconds(0), delay->length - settings.debounce - settings.margin);
    CountdownPlan plan{length,
                       {"countdown " + formatSeconds(length) + " s (" + describe(*delay) + ", minus debounce " +
                        formatSeconds(settings.debounce) + " s and margin " + formatSeconds(settings.margin) + " s)"}};
    if (length == Seconds(0))
        plan.notes.push_back("warning: " + describe(*delay) +
                             ", shorter than debounce and margin: shutting down at once");
    return plan;
}

}  // namespace krm5830power
