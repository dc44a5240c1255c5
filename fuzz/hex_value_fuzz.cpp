// SPDX-License-Identifier: MIT
// The G-Sensor page's value box parser over arbitrary text. The oracle is its
// contract, written out plainly: one or two hex digits, optionally after
// "0x"/"0X", give their value; any other text gives nothing.
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.h"
#include "hex_value.h"

namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<unsigned char> expected(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        const int d = digit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return static_cast<unsigned char>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(utility::parseRegisterByte(text) == expected(text));
    return 0;
}
