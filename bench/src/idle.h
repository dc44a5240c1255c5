/* SPDX-License-Identifier: MIT */
// Idle cost of a connected link, and how long Disconnect takes.
#pragma once

#include <string>

#include "samples.h"

namespace bench {

struct IdleCost {
    double cpuPercent = 0;        // of one core
    double wakeupsPerSecond = 0;  // context switches of the whole process
};

// The library must be connected; nothing is asked of it meanwhile.
IdleCost measureIdle(int seconds);

// Connect, one exchange, then Disconnect timed; `times` rounds.
Samples measureDisconnect(const std::string& port, int times);

}  // namespace bench
