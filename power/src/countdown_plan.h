/* SPDX-License-Identifier: MIT */
// How long to wait after the debounce before shutting down, from the MCU's
// power-off delay or a fixed configured length. The MCU counts its delay
// from the key-off, which lies somewhere after the last reading that saw the
// ignition on: the plan counts from that reading, so that the poll interval
// and the debounce come out of the countdown, never out of the margin.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "seconds.h"

namespace krm5830power {

// The MCU's power-off delay as read from the board.
struct OffDelay {
    bool enabled = false;
    Seconds length{0};
};

// Seconds of the MCU's delay-off time codes 0-7.
std::optional<Seconds> offDelayOfCode(int code);

struct CountdownSettings {
    Seconds debounce{2};
    std::optional<Seconds> fixed;  // empty: the MCU's delay minus debounce and margin
    Seconds margin{30};
};

struct CountdownPlan {
    Seconds length{0};
    std::vector<std::string> notes;  // why this length; warnings start with "warning: "
};

// `delay` empty: the MCU's setting could not be read. `sinceLastOn`: from
// the last reading that saw the ignition on to the end of the debounce.
CountdownPlan planCountdown(const CountdownSettings& settings, const std::optional<OffDelay>& delay,
                            Seconds sinceLastOn);

// Why the settings cannot keep the margin before the MCU's cut, when they
// cannot: a key-off just after a reading is seen one poll interval later and
// confirmed a debounce after that. Nothing when they can, or when the delay
// is unknown or off (then nothing can).
std::optional<std::string> marginProblem(const CountdownSettings& settings, Seconds pollInterval,
                                         const std::optional<OffDelay>& delay);

}  // namespace krm5830power
