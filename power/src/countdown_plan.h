/* SPDX-License-Identifier: MIT */
// How long to wait after the debounce before shutting down, from the MCU's
// power-off delay or a fixed configured length.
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

// `delay` empty: the MCU's setting could not be read.
CountdownPlan planCountdown(const CountdownSettings& settings, const std::optional<OffDelay>& delay);

}  // namespace krm5830power
