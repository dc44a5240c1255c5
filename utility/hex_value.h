/* SPDX-License-Identifier: MIT */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace utility {

// The G-Sensor page's value box reads at most this many characters.
inline constexpr std::size_t kHexValueMaxChars = 7;

struct HexValue {
    std::uint32_t value = 0;
    // Every character counted was a hexadecimal digit, after an optional
    // "0x" or "0X" prefix (an empty text too).
    bool wellFormed = true;
};

// Reads the first kHexValueMaxChars characters (bytes) of text as a
// hexadecimal number. Each character keeps its place: one that is not a
// digit adds nothing, so "F " is 0xF0 and "0xFF" is 0xFF. Digits may be of
// either case. Never fails; the result stays below 16 to the power 7.
HexValue parseHexValue(std::string_view text);

}  // namespace utility
