/* SPDX-License-Identifier: MIT */
#pragma once

#include <array>

namespace utility {

// The G-sensor's X, Y and Z as one six-byte read of DATAX0..DATAZ1.
struct Acceleration {
    int result = 0;               // the library's result; axes valid when 1
    std::array<int, 3> axes{};    // signed 16-bit counts
};

Acceleration readAcceleration();

}  // namespace utility
