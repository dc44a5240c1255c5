// SPDX-License-Identifier: MIT
#include "gsensor_registers.h"

#include <charconv>

#include "codecs.h"

namespace krm5830ctl {

// Turns the word a user types for a sensor register or byte into an integer, and finds a
// register's table entry by address. Both parsers use one number reader, which takes hex after 0x
// and leaves other words to parseInteger. Results are empty or null when nothing fits, so test
// them before use.
const GsensorRegister* findGsensorRegister(int address) {
    for (const auto& r : kGsensorRegisters)
        if (r.address == address) return &r;
    return nullptr;
}

namespace {

std::string withoutUnderscores(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (c != '_') out += c;
    return out;
}

std::optional<long> parseNumber(std::string_view word) {
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        long value = 0;
        const auto [end, ec] = std::from_chars(word.data() + 2, word.data() + word.size(), value, 16);
        if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
        return value;
    }
    return parseInteger(word);
}

}  // namespace

std::optional<int> parseGsensorRegister(std::string_view word) {
    if (const auto number = parseNumber(word)) {
        // A number out of range ends here and is not tried as a name. Reserved addresses such as 5
        // do pass, although findGsensorRegister returns null for them.
        if (*number < 0 || *number > kGsensorLastRegister) return std::nullopt;
        return static_cast<int>(*number);
    }
    const std::string typed = lowered(withoutUnderscores(word));
    for (const auto& r : kGsensorRegisters)
        if (typed == lowered(withoutUnderscores(r.name))) return r.address;
    return std::nullopt;
}

std::optional<int> parseByte(std::string_view word) {
    const auto number = parseNumber(word);
    if (!number || *number < 0 || *number > 255) return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace krm5830ctl
