/* SPDX-License-Identifier: MIT */
// Durations in seconds with decimals: the one unit of time in the service.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace krm5830power {

using Seconds = std::chrono::duration<double>;

// "2", "0.5", "1.25": a plain non-negative decimal number, nothing else.
std::optional<Seconds> parseSeconds(const std::string& text);

// Shortest readable form for logs: "2", "0.5", "29.8".
std::string formatSeconds(Seconds s);

}  // namespace krm5830power
