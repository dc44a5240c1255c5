// SPDX-License-Identifier: MIT
#include "countdown_plan.h"

#include <algorithm>
#include <array>

namespace krm5830power {

// Works out how long the host may go on after the ignition is off, with notes that say why. A
// configured length is kept as it is and only checked for warnings; otherwise the time since the
// last "on" reading and the margin are taken off the MCU's delay. A delay that is unknown or off
// then gives zero. A separate check tells whether poll interval, debounce and margin fit into the
// delay at all.
std::optional<Seconds> offDelayOfCode(int code) {
    static constexpr std::array<double, 8> kSeconds = {20, 60, 300, 600, 1800, 3600, 6 * 3600, 18 * 3600};
    if (code < 0 || code >= static_cast<int>(kSeconds.size())) return std::nullopt;
    return Seconds(kSeconds[static_cast<size_t>(code)]);
}

namespace {

std::string ofDelay(const OffDelay& delay) { return "the MCU's power-off delay of " + formatSeconds(delay.length) + " s"; }

std::string since(Seconds sinceLastOn) {
    return formatSeconds(sinceLastOn) + " s since the ignition was last seen on";
}

CountdownPlan fixedPlan(const CountdownSettings& settings, const std::optional<OffDelay>& delay, Seconds sinceLastOn) {
    CountdownPlan plan{*settings.fixed, {"countdown " + formatSeconds(*settings.fixed) + " s (configured)"}};
    if (!delay) {
        plan.notes.push_back("warning: the MCU's power-off delay is unknown; it may cut power before the countdown ends");
    } else if (!delay->enabled) {
        plan.notes.push_back("warning: the MCU's power-off delay is off: it cuts power at once when the ignition goes off");
    } else if (sinceLastOn + *settings.fixed + settings.margin > delay->length) {
        // The sum only decides on the warning; the fixed length is not shortened. With 60 s fixed,
        // 5 s since "on" and a margin of 30 s it is 95 s, which warns for a delay of 60 s but not
        // for 300 s.
        plan.notes.push_back("warning: the " + since(sinceLastOn) + " and the countdown of " +
                             formatSeconds(*settings.fixed) + " s leave less than the margin of " +
                             formatSeconds(settings.margin) + " s within " + ofDelay(*delay) +
                             ": the MCU may cut power before the host is down");
    }
    return plan;
}

}  // namespace

CountdownPlan planCountdown(const CountdownSettings& settings, const std::optional<OffDelay>& delay,
                            Seconds sinceLastOn) {
    if (settings.fixed) return fixedPlan(settings, delay, sinceLastOn);
    if (!delay)
        return {Seconds(0), {"warning: the MCU's power-off delay is unknown: shutting down at once"}};
    if (!delay->enabled)
        return {Seconds(0), {"the MCU's power-off delay is off: the MCU cuts power at once; shutting down at once"}};
    // A delay of 60 s, 5 s since "on" and a margin of 30 s leave 25 s; a delay of 20 s would give
    // -15 s, which is raised to zero.
    const Seconds length = std::max(Seconds(0), delay->length - sinceLastOn - settings.margin);
    CountdownPlan plan{length,
                       {"countdown " + formatSeconds(length) + " s (" + ofDelay(*delay) + ", minus the " +
                        since(sinceLastOn) + " and the margin of " + formatSeconds(settings.margin) + " s)"}};
    if (length == Seconds(0))
        plan.notes.push_back("warning: " + ofDelay(*delay) + " is shorter than the " + since(sinceLastOn) +
                             " plus the margin: shutting down at once");
    return plan;
}

std::optional<std::string> marginProblem(const CountdownSettings& settings, Seconds pollInterval,
                                         const std::optional<OffDelay>& delay) {
    if (!delay || !delay->enabled) return std::nullopt;
    const Seconds needed = pollInterval + settings.debounce + settings.margin;
    // An exact fit passes. Polling every 5 s with a debounce of 2 s and a margin of 30 s needs 37
    // s: fine for a delay of 60 s, a problem for 20 s.
    if (needed <= delay->length) return std::nullopt;
    return "poll-interval " + formatSeconds(pollInterval) + " s + debounce " + formatSeconds(settings.debounce) +
           " s + margin " + formatSeconds(settings.margin) + " s = " + formatSeconds(needed) + " s do not fit in " +
           ofDelay(*delay) + ": the shutdown could come less than the margin before the power cut. Shorten them, "
           "or lengthen the delay (krm5830ctl set delay off-time=...)";
}

}  // namespace krm5830power
