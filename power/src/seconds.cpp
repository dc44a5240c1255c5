// SPDX-License-Identifier: MIT
#include "seconds.h"

#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace krm5830power {

// Turns decimal text into Seconds and back, accepting digits with at most one point and writing at
// most three decimals.
std::optional<Seconds> parseSeconds(const std::string& text) {
    // strtod alone would take "1e3", "inf", "0x10" and leading blanks.
    bool digits = false, point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) return std::nullopt;
    const double value = std::strtod(text.c_str(), nullptr);
    // A very long run of digits overflows strtod to infinity.
    if (!std::isfinite(value)) return std::nullopt;
    return Seconds(value);
}

std::string formatSeconds(Seconds s) {
    std::ostringstream out;
    // Rounding to milliseconds first hides floating-point residue: 29.80004 prints as 29.8.
    out << std::setprecision(6) << (std::round(s.count() * 1000.0) / 1000.0);
    return out.str();
}

}  // namespace krm5830power
