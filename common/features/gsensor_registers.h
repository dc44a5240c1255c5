/* SPDX-License-Identifier: MIT */
// The acceleration sensor's register map as the board's users know it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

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
    const char* altName = nullptr;  // the data registers' other spelling (DATA_X0), shown by the utility
};

// Registers 0 and 29 to 57 (1 to 28 are reserved), in address order.
inline constexpr std::array<GsensorRegister, 30> kGsensorRegisters = {{
    {0, "DEVID", "R", "Device ID"},
    {29, "THRESH_TAP", "R/W", "Tap threshold"},
    {30, "OFSX", "R/W", "X-axis offset"},
    {31, "OFSY", "R/W", "Y-axis offset"},
    {32, "OFSZ", "R/W", "Z-axis offset"},
    {33, "DUR", "R/W", "Tap duration"},
    {34, "Latent", "R/W", "Tap latency"},
    {35, "Window", "R/W", "Tap window"},
    {36, "THRESH_ACT", "R/W", "Activity threshold"},
    {37, "THRESH_INACT", "R/W", "Inactivity threshold"},
    {38, "TIME_INACT", "R/W", "Inactivity time"},
    {39, "ACT_INACT_CTL", "R/W", "Axis enable control for activity and inactivity detection"},
    {40, "THRESH_FF", "R/W", "Free-fall threshold"},
    {41, "TIME_FF", "R/W", "Free-fall time"},
    {42, "TAP_AXES", "R/W", "Axis control for single tap/double tap"},
    {43, "ACT_TAP_STATUS", "R", "Source of single tap/double tap"},
    {44, "BW_RATE", "R/W", "Data rate and power mode control"},
    {45, "POWER_CTL", "R/W", "Power-saving features control"},
    {46, "INT_ENABLE", "R/W", "Interrupt enable control"},
    {47, "INT_MAP", "R/W", "Interrupt mapping control"},
    {48, "INT_SOURCE", "R", "Source of interrupts"},
    {49, "DATA_FORMAT", "R/W", "Data format control"},
    {50, "DATAX0", "R", "X-Axis Data 0", "DATA_X0"},
    {51, "DATAX1", "R", "X-Axis Data 1", "DATA_X1"},
    {52, "DATAY0", "R", "Y-Axis Data 0", "DATA_Y0"},
    {53, "DATAY1", "R", "Y-Axis Data 1", "DATA_Y1"},
    {54, "DATAZ0", "R", "Z-Axis Data 0", "DATA_Z0"},
    {55, "DATAZ1", "R", "Z-Axis Data 1", "DATA_Z1"},
    {56, "FIFO_CTL", "R/W", "FIFO control"},
    {57, "FIFO_STATUS", "R", "FIFO status"},
}};

// The dialog program's G-sensor buttons and their reports (empty: none). The
// refresh reads register 0, then 29 to 57 in one request.
struct GsensorButton {
    const char* action;  // "read", "write", "refresh"
    const char* caption;
    const char* success;
    const char* failure;
};

inline constexpr std::array<GsensorButton, 3> kGsensorButtons = {{
    {"read", "Read G-Sensor Data", "", ""},
    {"write", "Write G-Sensor Data", "Set Gsensor Data Success.", "Set Gsensor Data Failed!!!"},
    {"refresh", "Refresh", "Get all Gsensor Data Success.", "Get all Gsensor Data Failed!!!"},
}};

const GsensorRegister* findGsensorRegister(int address);

// A register typed as 45, 0x2D or POWER_CTL (DATAX0 and DATA_X0 alike).
std::optional<int> parseGsensorRegister(std::string_view word);
// A byte typed as 10 or 0x0A.
std::optional<int> parseByte(std::string_view word);

}  // namespace krm5830ctl
