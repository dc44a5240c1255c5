// SPDX-License-Identifier: MIT
#include "hex_value.h"

namespace utility {
namespace {

// -1 for anything but an ASCII hexadecimal digit.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool hasHexPrefix(std::string_view text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

HexValue parseHexValue(std::string_view text)
{
    text = text.substr(0, kHexValueMaxChars);
    const std::size_t digitsFrom = hasHexPrefix(text) ? 2 : 0;
    HexValue result;
    // Shifting the sum left one place per character gives each character
    // the place value 16 to the power of the characters after it.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int digit = digitValue(text[i]);
        result.value = result.value * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
        if (digit < 0 && i >= digitsFrom)
            result.wellFormed = false;
    }
    return result;
}

}  // namespace utility
