/* SPDX-License-Identifier: MIT */
// Exchanges per second against the simulator pacing its output at 115200
// baud 8N1, compared with what the line allows for the reply frames. The
// floor client runs over the same paced line in alternate batches, to tell
// the line's and the simulator's own cost from the library's.
#pragma once

#include <string>

#include "samples.h"

namespace bench {

struct LineRate {
    Samples library;
    Samples floor;
    double wirePerSecond = 0;  // one reply's wire time per exchange
    size_t replyBytes = 0;
    size_t failures = 0;
};

// Leaves the library disconnected. Throws when the simulator cannot be run.
LineRate measureLineRate(const std::string& simulator, int rounds, double secondsPerBatch);

}  // namespace bench
