// SPDX-License-Identifier: MIT
#include "number.h"

#include <charconv>

namespace krm5830::sim {

// Turns typed text into a whole number, refusing anything left over, and optionally holds it to an
// inclusive range.
std::optional<long> parseNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The sign is already taken off, so a negative value here means a second minus, as in "--5". A
    // bare "0x" stays decimal and fails at the x.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return negative ? -value : value;
}

std::optional<long> parseNumberIn(std::string_view text, long min, long max) {
    auto value = parseNumber(text);
    if (!value || *value < min || *value > max) return std::nullopt;
    return value;
}

}  // namespace krm5830::sim
