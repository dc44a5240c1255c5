// Exchanges per second against the simulator pacing its output at 115200
// baud 8N1, compared with what the line allows for the reply frames.
#pragma once

#include <string>

#include "samples.h"

namespace bench {

struct LineRate {
    double perSecond = 0;
    double wirePerSecond = 0;  // one reply's wire time per exchange
    size_t replyBytes = 0;
    size_t failures = 0;
    Samples latency;
};

// Leaves the library disconnected. Throws when the simulator cannot be run.
LineRate measureLineRate(const std::string& simulator, double seconds);

}  // namespace bench
