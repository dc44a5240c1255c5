// SPDX-License-Identifier: MIT
// The value checks every key is built from: what they take, what they refuse
// and how they say so.
#include <gtest/gtest.h>

#include "config_values.h"

namespace krm5830config {
namespace {

TEST(ConfigNumbers, OnlyPlainDecimalsAreNumbers) {
    const struct {
        const char* text;
        std::optional<double> decimal;
        std::optional<long long> integer;
    } cases[] = {
        {"2", 2, 2},
        {"0.25", 0.25, std::nullopt},
        {"1.", 1, std::nullopt},
        {".5", 0.5, std::nullopt},
        {"-3", -3, -3},
        {"-0.5", -0.5, std::nullopt},
        {"007", 7, 7},
        {"9223372036854775807", 9223372036854775807.0, 9223372036854775807LL},
        {"9223372036854775808", 9223372036854775808.0, std::nullopt},  // past a long long
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseDecimal(c.text), c.decimal) << c.text;
        EXPECT_EQ(parseInteger(c.text), c.integer) << c.text;
    }
    // What strtod, stod or a stream would take, and a file must not.
    for (const std::string& bad : std::vector<std::string>{"", ".", "-", "-.", "+1", " 1", "1 ", "1e3", "inf", "nan",
                                                           "NaN", "0x10", "1.2.3", "2s", "1,5", "--1", "1-",
                                                           std::string(400, '9')}) {
        EXPECT_FALSE(parseDecimal(bad)) << bad;
        EXPECT_FALSE(parseInteger(bad)) << bad;
    }
    EXPECT_EQ(formatNumber(0.05), "0.05");
    EXPECT_EQ(formatNumber(10000000), "10000000");
}

TEST(ConfigValues, EachKindTakesItsValuesAndNamesWhatItRefuses) {
    enum class Mode { Shutdown, Stay };
    std::string text = "unset";
    double number = -1;
    int whole = -1;
    Seconds seconds{-1};
    bool flag = false;
    Mode mode = Mode::Stay;
    const struct {
        const char* what;
        Apply apply;
        std::string value;
        std::string error;  // empty: taken
    } cases[] = {
        {"text", krm5830config::text(text), "/dev/ttyS4", ""},
        {"text", krm5830config::text(text), "", "an empty value"},
        {"number", krm5830config::number(number, 0.05, 3600), "0.05", ""},
        {"number", krm5830config::number(number, 0.05, 3600), "nan", "'nan' is not a number"},
        {"number", krm5830config::number(number, 0.05, 3600), "3600.5", "'3600.5' is outside 0.05 to 3600"},
        {"integer", integer(whole, 1, 10000000), "10000000", ""},
        {"integer", integer(whole, 1, 10000000), "2.5", "'2.5' is not a whole number"},
        {"integer", integer(whole, 1, 10000000), "0", "'0' is outside 1 to 10000000"},
        {"integer", integer(whole, 1, 10000000), "99999999999999999999", "is not a whole number"},
        {"seconds", krm5830config::seconds(seconds, 0, 600), "0.5", ""},
        {"seconds", krm5830config::seconds(seconds, 0, 600), "-1", "'-1' is not a number of seconds"},
        {"seconds", krm5830config::seconds(seconds, 0.05, 60), "0", "'0' is outside 0.05 to 60 s"},
        {"on/off", onOff(flag), "on", ""},
        {"on/off", onOff(flag), "yes", "'yes' is neither on nor off"},
        {"on/off", onOff(flag), "ON", "'ON' is neither on nor off"},
        {"true/false", trueFalse(flag), "1", "'1' is neither true nor false"},
        {"words", oneOf<Mode>(mode, {{"shutdown", Mode::Shutdown}, {"stay", Mode::Stay}}), "shutdown", ""},
        {"words", oneOf<Mode>(mode, {{"a", Mode::Shutdown}, {"b", Mode::Stay}, {"c", Mode::Stay}}), "d",
         "'d' is not one of a, b, c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " '" + c.value + "'");
        const auto error = c.apply(c.value);
        if (c.error.empty()) {
            EXPECT_FALSE(error) << *error;
        } else {
            ASSERT_TRUE(error);
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        }
    }
    // Only values that passed were stored.
    EXPECT_EQ(text, "/dev/ttyS4");
    EXPECT_EQ(number, 0.05);
    EXPECT_EQ(whole, 10000000);
    EXPECT_EQ(seconds, Seconds(0.5));
    EXPECT_TRUE(flag);
    EXPECT_EQ(mode, Mode::Shutdown);
}

}  // namespace
}  // namespace krm5830config
