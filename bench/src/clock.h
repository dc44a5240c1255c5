/* SPDX-License-Identifier: MIT */
// One monotonic clock for every figure; it is system-wide, so a time taken in
// the responder process and one taken in the benchmark compare directly.
#pragma once

#include <time.h>

#include <cstdint>

namespace bench {

inline int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// CPU time of every thread of this process.
inline int64_t processCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleepUs(int64_t microseconds);

}  // namespace bench
