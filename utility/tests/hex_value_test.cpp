// SPDX-License-Identifier: MIT
// The G-Sensor page's hex value parser: digits keep their places, anything
// else adds nothing, only the first seven characters count.
#include "hex_value.h"

#include <gtest/gtest.h>

#include <string_view>

namespace utility {
namespace {

TEST(HexValue, ReadsDigitsInTheirPlacesAndTellsOddTextApart)
{
    struct Case {
        std::string_view text;
        std::uint32_t value;
        bool wellFormed;
    };
    const Case cases[] = {
        {"", 0, true},
        {"0A", 0x0A, true},
        {"FF", 0xFF, true},
        {"ff", 0xFF, true},
        {"0xFF", 0xFF, true},
        {"0X1a", 0x1A, true},
        {"0x", 0, true},
        {"1FF", 0x1FF, true},
        {"123", 0x123, true},
        {"FFFFFFF", 0xFFFFFFF, true},
        // Only the first seven characters count, so the value stays small.
        {"ABCDEF01", 0xABCDEF0, true},
        {"FFFFFFFFFFFFFFFFFFFFFFFF", 0xFFFFFFF, true},
        // A character that is no digit keeps its place.
        {"F ", 0xF0, false},
        {" 1", 0x01, false},
        {"1 2", 0x102, false},
        {"G1", 0x01, false},
        {"x0", 0x00, false},
        {"-1", 0x01, false},
        {"0x0x1", 0x001, false},
        {"\xC3\xA9" "1", 0x001, false},
        {std::string_view("1\0" "2", 3), 0x102, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const HexValue parsed = parseHexValue(c.text);
        EXPECT_EQ(parsed.value, c.value);
        EXPECT_EQ(parsed.wellFormed, c.wellFormed);
    }
}

}  // namespace
}  // namespace utility
