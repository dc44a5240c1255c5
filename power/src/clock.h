/* SPDX-License-Identifier: MIT */
// The service's one clock: a monotonic count of seconds. The policy never
// reads it; the runtime passes its readings in.
#pragma once

#include <chrono>

#include "seconds.h"

namespace krm5830power {

inline Seconds monotonicNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

inline std::chrono::steady_clock::time_point steadyTimeOf(Seconds s) {
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(s));
}

}  // namespace krm5830power
