// SPDX-License-Identifier: MIT
#include "gsensor_data.h"

#include <krm5830.h>

#include "gsensor_registers.h"
#include "mcu_link.h"

namespace krm5830ctl {

// Moves register bytes between the caller and the sensor through the library, handing each result
// code to an expect helper; the three axes come from a single six-byte read.
std::vector<uint8_t> readGsensorRegisters(int address, int count) {
    std::vector<uint8_t> buffer(static_cast<size_t>(count), 0);
    expectQuery(GetGsensorData(address, buffer.data(), count), "GetGsensorData");
    return buffer;
}

void writeGsensorRegisters(int address, const std::vector<uint8_t>& bytes) {
    expectSet(SetGsensorData(address, bytes.data(), static_cast<int>(bytes.size())), "SetGsensorData");
}

namespace {

// Low byte first: 0x38 then 0xFF make 0xFF38, which the cast turns into -200.
int16_t axis(const std::vector<uint8_t>& b, size_t low) { return static_cast<int16_t>(b[low] | (b[low + 1] << 8)); }

}  // namespace

GsensorAxes readGsensorAxes() {
    const auto b = readGsensorRegisters(kGsensorAxes, 6);
    return {axis(b, 0), axis(b, 2), axis(b, 4)};
}

}  // namespace krm5830ctl
