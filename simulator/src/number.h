/* SPDX-License-Identifier: MIT */
// Whole numbers as typed by people: decimal or 0x hex, optionally negative.
#pragma once

#include <optional>
#include <string_view>

namespace krm5830::sim {

std::optional<long> parseNumber(std::string_view text);

// parseNumber, accepted only within [min, max].
std::optional<long> parseNumberIn(std::string_view text, long min, long max);

}  // namespace krm5830::sim
