/* SPDX-License-Identifier: MIT */
// The acceleration sensor's register map as the board's users know it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krm5830ctl {

inline constexpr int kGsensorLastRegister = 57;
inline constexpr int kGsensorMaxRead = 127;
inline constexpr int kGsensorMaxWrite = 64;
inline constexpr int kGsensorAxes = 50;  // X, Y, Z as little-endian signed pairs from here

struct GsensorRegister {
    int address;
    const char* name;
    const char* access;  // "R" or "R/W"
    const char* description;
};

// Registers 0 and 29 to 57 (1 to 28 are reserved).
const std::vector<GsensorRegister>& gsensorRegisters();
const GsensorRegister* findGsensorRegister(int address);

// A register typed as 45, 0x2D or POWER_CTL (DATAX0 and DATA_X0 alike).
std::optional<int> parseGsensorRegister(std::string_view word);
// A byte typed as 10 or 0x0A.
std::optional<int> parseByte(std::string_view word);

}  // namespace krm5830ctl
