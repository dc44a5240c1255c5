/* SPDX-License-Identifier: MIT */
// The acceleration sensor's registers over an open session, for the gsensor
// commands and the JSON session alike. Each throws CtlError.
#pragma once

#include <cstdint>
#include <vector>

namespace krm5830ctl {

// `count` registers from `address`; bytes the MCU leaves out read as 0.
std::vector<uint8_t> readGsensorRegisters(int address, int count);
void writeGsensorRegisters(int address, const std::vector<uint8_t>& bytes);

// X, Y and Z as the signed little-endian pairs of registers 50 to 55.
struct GsensorAxes {
    int x, y, z;
};
GsensorAxes readGsensorAxes();

}  // namespace krm5830ctl
