// SPDX-License-Identifier: MIT
// The G-Sensor page's value box: one or two hex digits, optionally after
// "0x"; everything else is refused rather than cut down to a byte.
#include "hex_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace utility {
namespace {

TEST(RegisterByte, TakesOneOrTwoHexDigitsAndRefusesEverythingElse)
{
    struct Case {
        std::string_view text;
        std::optional<unsigned char> value;
    };
    const Case cases[] = {
        {"0A", 0x0A},
        {"A", 0x0A},
        {"FF", 0xFF},
        {"ff", 0xFF},
        {"0xFF", 0xFF},
        {"0X1a", 0x1A},
        {"0x5", 0x05},
        {"00", 0x00},
        // What used to be cut to its low byte, or read with holes.
        {"100", std::nullopt},
        {"1FF", std::nullopt},
        {"0x100", std::nullopt},
        {"ZZ", std::nullopt},
        {"1,5", std::nullopt},
        {"F ", std::nullopt},
        {" 1", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"x1", std::nullopt},
        {"0x0x1", std::nullopt},
        {"\xC3\xA9", std::nullopt},
        {std::string_view("1\0", 2), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(parseRegisterByte(c.text), c.value);
    }
}

}  // namespace
}  // namespace utility
