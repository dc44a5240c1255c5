// SPDX-License-Identifier: MIT
// The G-Sensor page's hex value parser over arbitrary text. The oracle is the
// parser's contract: the first seven characters each keep their place, a
// non-digit adds nothing, "0x"/"0X" may lead, the value stays below 16^7.
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const utility::HexValue got = utility::parseHexValue(text);

    const std::string_view counted = text.substr(0, utility::kHexValueMaxChars);
    const bool prefixed = counted.size() >= 2 && counted[0] == '0' && (counted[1] == 'x' || counted[1] == 'X');
    uint32_t value = 0;
    bool wellFormed = true;
    for (size_t i = 0; i < counted.size(); ++i) {
        const int d = digit(counted[i]);
        value = value * 16 + static_cast<uint32_t>(d < 0 ? 0 : d);
        if (d < 0 && !(prefixed && i == 1)) wellFormed = false;
    }
    FUZZ_CHECK(got.value < (1u << 28));
    FUZZ_CHECK(got.value == value);
    FUZZ_CHECK(got.wellFormed == wellFormed);
    return 0;
}
