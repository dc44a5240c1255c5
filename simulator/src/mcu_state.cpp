// SPDX-License-Identifier: MIT
#include "mcu_state.h"

#include <algorithm>

namespace krm5830::sim {

namespace {

// Holds one table row for each Field value and builds the MCU's state from those rows. The table
// is the source of names, accepted ranges, factory values and the setting flag: the factory state
// takes every row, while restoring defaults takes only the rows flagged as settings. Rows are
// reached by casting a Field to an index, so the compile-time order check is what makes those
// lookups valid. Accelerometer registers are kept apart from the fields, with axis readings packed
// into them byte by byte.
constexpr long kByte = 255;

// Order follows Field; checked at start-up by fieldInfo().
constexpr std::array<FieldInfo, kFieldCount> kFields = {{
    {Field::McuVersion, "mcu_version", 0, kByte, 21, false},
    {Field::HwVersion, "hw_version", 0, kByte, 1, false},
    {Field::DtpVersion, "dtp_version", 0, kByte, 3, false},
    {Field::BlVersion, "bl_version", 0, kByte, 2, false},
    {Field::Ignition, "ignition", 0, kByte, 1, false},
    {Field::VoltageRaw, "voltage_raw", 0, 65535, 138, false},
    {Field::PowerType, "power_type", 0, kByte, 3, false},
    {Field::Temperature, "temperature", -128, 127, 40, false},
    {Field::SlotModeByte, "slot_mode_byte", 0, kByte, 0x00, false},
    {Field::GpiByte, "gpi_byte", 0, kByte, 0x00, false},
    {Field::FlashStatus, "flash_status", 0, kByte, 0, false},
    {Field::RtcH, "rtc_h", 0, kByte, 12, false},
    {Field::RtcM, "rtc_m", 0, kByte, 0, false},
    {Field::RtcS, "rtc_s", 0, kByte, 0, false},
    {Field::DelayByte, "delay_byte", 0, kByte, 0xC1, true},
    {Field::StartupOption, "startup_option", 0, kByte, 0, true},
    {Field::AlarmH, "alarm_h", 0, kByte, 0, true},
    {Field::AlarmM, "alarm_m", 0, kByte, 0, true},
    {Field::AlarmS, "alarm_s", 0, kByte, 0, true},
    {Field::RtcEnable, "rtc_enable", 0, kByte, 0, true},
    {Field::WatchdogEnable, "watchdog_enable", 0, 1, 0, true},
    {Field::WatchdogTimeout, "watchdog_timeout", 0, kByte, 60, true},
    {Field::WwanByte, "wwan_byte", 0, kByte, 0xAA, true},
    {Field::WifiByte, "wifi_byte", 0, kByte, 0x39, true},
    {Field::BtByte, "bt_byte", 0, kByte, 0x01, true},
    {Field::GpsByte, "gps_byte", 0, kByte, 1, true},
    {Field::UsbByte, "usb_byte", 0, kByte, 0x0F, true},
    {Field::SimByte, "sim_byte", 0, kByte, 0x00, true},
    {Field::GpoByte, "gpo_byte", 0, kByte, 0x00, true},
    {Field::LedByte, "led_byte", 0, kByte, 0x02, true},
    {Field::WolByte, "wol_byte", 0, kByte, 0, true},
    {Field::Ext12vByte, "ext12v_byte", 0, kByte, 1, true},
}};

// Runs in the compiler, so a swapped row stops the build. A forgotten row does too: the array is
// then padded with a zeroed element whose field reads as McuVersion, which cannot match index 31.
constexpr bool fieldsInOrder() {
    for (size_t i = 0; i < kFields.size(); ++i)
        if (static_cast<size_t>(kFields[i].field) != i) return false;
    return true;
}
static_assert(fieldsInOrder(), "field table must follow the Field order");

// Power-on register values of the acceleration sensor; the board firmware has
// switched it to measuring (POWER_CTL 0x08).
constexpr std::array<std::pair<int, uint8_t>, 4> kGsensorPowerOn = {{
    {0, 0xE5},   // device id
    {44, 0x0A},  // BW_RATE: 100 Hz
    {45, 0x08},  // POWER_CTL: measure
    {48, 0x02},  // INT_SOURCE: watermark
}};

// At rest, level: gravity on Z, 256 counts per g in the default data format.
constexpr int kRestZ = 256;

}  // namespace

const std::array<FieldInfo, kFieldCount>& fieldTable() { return kFields; }

// Does no range check; Field::Count is not a valid argument.
const FieldInfo& fieldInfo(Field field) { return kFields[static_cast<size_t>(field)]; }

// Exact, case-sensitive match. The pointer refers to the static table, so it stays valid and must
// not be freed; nullptr means no such name.
const FieldInfo* findField(std::string_view name) {
    auto it = std::find_if(kFields.begin(), kFields.end(),
                           [&](const FieldInfo& f) { return name == f.name; });
    return it == kFields.end() ? nullptr : &*it;
}

McuState McuState::factory() {
    McuState s;
    for (const FieldInfo& f : kFields) s[f.field] = f.factory;
    // Registers not listed keep the zero they got from the member initialiser.
    for (auto [reg, value] : kGsensorPowerOn) s.gsensor[reg] = value;
    storeAxes(s, 0, 0, kRestZ);
    return s;
}

// Uses the factory column, not a saved file. Board inputs, flash status and accelerometer
// registers keep their present values.
void McuState::restoreDefaultSettings() {
    for (const FieldInfo& f : kFields)
        if (f.setting) (*this)[f.field] = f.factory;
}

void storeAxes(McuState& state, int x, int y, int z) {
    const int axes[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        // Clamping comes first because the narrowing cast would otherwise wrap: 40000 becomes
        // 32767, stored as 0xFF then 0x7F. A resting Z of 256 is 0x0100, so register 54 gets 0 and
        // register 55 gets 1.
        const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(axes[i], -32768, 32767)));
        state.gsensor[kGsensorDataX0 + 2 * i] = static_cast<uint8_t>(v & 0xFF);
        state.gsensor[kGsensorDataX0 + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

}  // namespace krm5830::sim
