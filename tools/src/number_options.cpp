// SPDX-License-Identifier: MIT
#include "number_options.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

namespace krm5830ctl {

// Parses numbers strictly and wraps the parsers as CLI11 option checks. The validators run the
// matching parser on the typed word and discard its value, using only success or failure to choose
// between an empty string, which CLI11 takes as a pass, and an error message built in advance from
// the bounds.
std::optional<long long> parseWholeNumber(std::string_view word, long long min, long long max) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || ec != std::errc() || end != word.data() + word.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<double> parseFiniteNumber(std::string_view word, double min, double max) {
    double value = 0;
    // The fixed format takes no exponent, so 1e3 stops at the e and fails the whole-word test
    // below.
    const auto [end, ec] =
        std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::fixed);
    // from_chars accepts "nan" and "inf", and NaN compares false against both bounds, so the range
    // test alone would let it through.
    if (word.empty() || ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value) ||
        value < min || value > max)
        return std::nullopt;
    return value;
}

namespace {

// %g drops trailing zeros, so 0.01 stays "0.01" where std::to_string would give "0.010000".
std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

CLI::Validator wholeNumber(long long min, long long max) {
    // LLONG_MAX as `max` stands for no upper limit, and the message then leaves out the number.
    const std::string expected = max == LLONG_MAX ? "expected a whole number, " + std::to_string(min) + " or more"
                                                  : "expected a whole number from " + std::to_string(min) + " to " +
                                                        std::to_string(max);
    return CLI::Validator(
        [min, max, expected](const std::string& word) {
            return parseWholeNumber(word, min, max) ? std::string() : "invalid '" + word + "': " + expected;
        },
        "");
}

CLI::Validator finiteNumber(double min, double max) {
    const std::string expected = "expected a number from " + shortNumber(min) + " to " + shortNumber(max);
    return CLI::Validator(
        [min, max, expected](const std::string& word) {
            return parseFiniteNumber(word, min, max) ? std::string() : "invalid '" + word + "': " + expected;
        },
        "");
}

}  // namespace krm5830ctl
