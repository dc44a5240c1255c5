/* SPDX-License-Identifier: MIT */
// A board in a running vehicle: supply voltage and temperature drift, the
// acceleration sensor sees gravity, vibration and the odd bump, the RTC ticks,
// and crossing a voltage or temperature threshold raises an alarm.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

#include "mcu_state.h"

namespace krm5830::sim {

// Alarm bits as the host reads them.
enum AlarmBit : uint8_t {
    kAlarmOverVoltage = 1,
    kAlarmLowVoltage = 2,
    kAlarmOverTemperature = 4,
    kAlarmLowTemperature = 8,
};

class LiveModel {
public:
    static constexpr std::chrono::milliseconds kTick{100};

    // chanceAlarms: now and then a cranking dip, a load dump or heat soak
    // takes a value past its alarm threshold.
    LiveModel(uint32_t seed, bool chanceAlarms = true);

    // Moves the board on by one tick. Returns the alarm value (all active
    // alarm bits) when an alarm has just become active.
    std::optional<uint8_t> tick(McuState& state);

private:
    double normal(double sd);
    bool chance(double p);
    void moveVoltage(McuState& state);
    void moveTemperature(McuState& state);
    void moveSensor(McuState& state);
    void advanceClock(McuState& state);
    uint8_t activeAlarms(const McuState& state) const;

    std::mt19937 rng_;
    double voltage_ = 0;      // volts; follows control-channel changes of the raw value
    double temperature_ = 0;  // degrees C
    double bump_[3] = {0, 0, 0};
    int bumpTicks_ = 0;
    int ticks_ = 0;
    uint8_t alarms_ = 0;
    bool chanceAlarms_;
};

}  // namespace krm5830::sim
