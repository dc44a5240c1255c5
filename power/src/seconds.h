/* SPDX-License-Identifier: MIT */
// Durations in seconds with decimals: the one unit of time in the service.
#pragma once

#include <chrono>
#include <string>

namespace krm5830power {

using Seconds = std::chrono::duration<double>;

// Shortest readable form for logs: "2", "0.5", "29.8".
std::string formatSeconds(Seconds s);

}  // namespace krm5830power
