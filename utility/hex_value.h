/* SPDX-License-Identifier: MIT */
#pragma once

#include <optional>
#include <string_view>

namespace utility {

// The G-Sensor page's value box: one or two hexadecimal digits of either
// case, with an optional "0x" or "0X" in front ("A", "0a", "0xFF"). Anything
// else (empty, three digits, signs, spaces, other characters) is no value.
std::optional<unsigned char> parseRegisterByte(std::string_view text);

}  // namespace utility
