/* SPDX-License-Identifier: MIT */
// Numbers typed on the command line, checked before anything is sent: the
// whole word, no overflow, no NaN or infinity. CLI11's own conversion takes
// "nan" and "inf" for a floating option, and its range checks let NaN through.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string_view>

namespace krm5830ctl {

// A whole decimal number within [min, max], or nullopt.
std::optional<long long> parseWholeNumber(std::string_view word, long long min, long long max);
// A finite decimal number within [min, max], or nullopt.
std::optional<double> parseFiniteNumber(std::string_view word, double min, double max);

// Option checks with short messages ("expected a number from 0.01 to 3600").
CLI::Validator wholeNumber(long long min, long long max);
CLI::Validator finiteNumber(double min, double max);

}  // namespace krm5830ctl
