// SPDX-License-Identifier: MIT
#include "acceleration.h"
#include "library_thread.h"

#include <krm5830.h>

#include <cstdint>

namespace utility {

namespace {
constexpr int kFirstDataRegister = 50;  // DATAX0
}

// Each axis is a signed 16-bit value, low byte first.
Acceleration readAcceleration()
{
    std::array<unsigned char, 6> bytes{};
    Acceleration a;
    a.result = libraryCall([&] {
        return GetGsensorData(kFirstDataRegister, bytes.data(), static_cast<int>(bytes.size()));
    });
    if (a.result != 1)
        return a;
    for (int axis = 0; axis < 3; ++axis)
        a.axes[axis] = static_cast<std::int16_t>(bytes[2 * axis] | bytes[2 * axis + 1] << 8);
    return a;
}

}  // namespace utility
