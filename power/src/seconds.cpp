// SPDX-License-Identifier: MIT
#include "seconds.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace krm5830power {

// Rounds to milliseconds, then prints up to six significant digits: 29.8004 gives "29.8",
// 123456.789 gives "123457".
std::string formatSeconds(Seconds s) {
    std::ostringstream out;
    out << std::setprecision(6) << (std::round(s.count() * 1000.0) / 1000.0);
    return out.str();
}

}  // namespace krm5830power
