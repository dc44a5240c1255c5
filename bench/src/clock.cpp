// SPDX-License-Identifier: MIT
#include "clock.h"

#include <cerrno>

namespace bench {

// Sleeps for a relative time; after a signal it resumes with the remainder left in ts.
void sleepUs(int64_t microseconds) {
    timespec ts{static_cast<time_t>(microseconds / 1'000'000), static_cast<long>(microseconds % 1'000'000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

}  // namespace bench
