/* SPDX-License-Identifier: MIT */
// The MCU's state: every raw value the board reports or stores, by name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace krm5830::sim {

enum class Field : int {
    // Board facts and inputs: settable only through the control channel.
    McuVersion,
    HwVersion,
    DtpVersion,
    BlVersion,
    Ignition,
    VoltageRaw,
    PowerType,
    Temperature,
    SlotModeByte,
    GpiByte,
    FlashStatus,
    RtcH,
    RtcM,
    RtcS,
    // Settings: restored by load defaults, stored by save to flash.
    DelayByte,
    StartupOption,
    AlarmH,
    AlarmM,
    AlarmS,
    RtcEnable,
    WatchdogEnable,
    WatchdogTimeout,
    WwanByte,
    WifiByte,
    BtByte,
    GpsByte,
    UsbByte,
    SimByte,
    GpoByte,
    LedByte,
    WolByte,
    Ext12vByte,
    Count
};

inline constexpr size_t kFieldCount = static_cast<size_t>(Field::Count);
inline constexpr int kGsensorRegisters = 58;
inline constexpr int kGsensorLastRegister = kGsensorRegisters - 1;

struct FieldInfo {
    Field field;
    const char* name;
    long min;
    long max;
    long factory;
    bool setting;  // part of the saved configuration
};

const std::array<FieldInfo, kFieldCount>& fieldTable();
const FieldInfo* findField(std::string_view name);
const FieldInfo& fieldInfo(Field field);

struct McuState {
    std::array<long, kFieldCount> values{};
    std::array<uint8_t, kGsensorRegisters> gsensor{};

    long& operator[](Field f) { return values[static_cast<size_t>(f)]; }
    long operator[](Field f) const { return values[static_cast<size_t>(f)]; }
    uint8_t byte(Field f) const { return static_cast<uint8_t>((*this)[f]); }

    static McuState factory();
    void restoreDefaultSettings();
};

// Axis readings live in registers 50..55 as little-endian signed 16-bit pairs.
inline constexpr int kGsensorDataX0 = 50;
void storeAxes(McuState& state, int x, int y, int z);

}  // namespace krm5830::sim
