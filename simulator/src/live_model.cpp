// SPDX-License-Identifier: MIT
#include "live_model.h"

#include <algorithm>
#include <cmath>

namespace krm5830::sim {

namespace {

// Moves a McuState on by one tick at a time. Voltage, temperature, sensor axes and clock change
// first, and the alarms are judged last, so they see the values of the same tick. Voltage and
// temperature live on between ticks as doubles, because the state holds only rounded integers, and
// drift towards a target chosen by the ignition. The alarm bits of the previous tick provide the
// hysteresis and decide whether a tick reports anything.
constexpr long kPowerType24V = 2;

// Normal operating band, resting level (engine off), charging level (engine
// on) and alarm thresholds with their release levels, per battery system.
struct Battery {
    double low, high;
    double resting, charging;
    double underAt, underClears;
    double overAt, overClears;
};
// In each row low and high lie beyond the alarm thresholds, so a chance dip or surge triggers its
// alarm, while resting and charging lie inside the release levels, so drifting back clears it:
// 14.4 is above 14.2, and 13.8 is below 14.0.
constexpr Battery k12V{11.8, 14.4, 12.6, 13.8, 12.0, 12.2, 14.2, 14.0};
constexpr Battery k24V{23.0, 28.8, 25.2, 27.6, 24.0, 24.4, 28.4, 28.0};

constexpr double kTempOverAt = 70, kTempOverClears = 65;
constexpr double kTempUnderAt = -20, kTempUnderClears = -15;

// Must agree with LiveModel::kTick (100 ms), or the clock runs at the wrong speed.
constexpr int kTicksPerSecond = 10;

const Battery& batteryOf(const McuState& s) { return s[Field::PowerType] == kPowerType24V ? k24V : k12V; }

// An alarm turns on past its threshold and off only once back past its
// release level, so a value hovering at the threshold does not chatter.
bool latch(bool wasOn, bool beyondThreshold, bool beyondRelease) {
    return wasOn ? !beyondRelease : beyondThreshold;
}

}  // namespace

LiveModel::LiveModel(uint32_t seed, bool chanceAlarms) : rng_(seed), chanceAlarms_(chanceAlarms) {}

double LiveModel::normal(double sd) { return std::normal_distribution<double>(0.0, sd)(rng_); }

bool LiveModel::chance(double p) { return std::bernoulli_distribution(p)(rng_); }

std::optional<uint8_t> LiveModel::tick(McuState& state) {
    moveVoltage(state);
    moveTemperature(state);
    moveSensor(state);
    advanceClock(state);
    const uint8_t now = activeAlarms(state);
    // Only newly set bits count. Going from 1 to 3 returns 3, the whole mask; going from 3 back to
    // 1 returns nothing.
    const bool raised = (now & ~alarms_) != 0;
    alarms_ = now;
    if (raised) return now;
    return std::nullopt;
}

void LiveModel::moveVoltage(McuState& state) {
    const Battery& b = batteryOf(state);
    // A raw value that differs from our own rounding was written by someone else, so it is
    // adopted. Otherwise the fraction is kept: 12.63 V matches raw 126 and stays 12.63, while raw
    // 150 restarts from 15.0.
    if (std::lround(voltage_ * 10) != state[Field::VoltageRaw]) voltage_ = state[Field::VoltageRaw] / 10.0;
    const double before = voltage_;
    const double target = state[Field::Ignition] == 1 ? b.charging : b.resting;
    voltage_ += 0.05 * (target - voltage_) + normal(0.02);
    if (chanceAlarms_ && chance(1.0 / 1200)) voltage_ = b.low;   // cranking dip
    if (chanceAlarms_ && chance(1.0 / 1500)) voltage_ = b.high;  // load dump
    // The band is widened to the previous value, so a voltage set outside it drifts back instead
    // of jumping. With 15.0 V on a 12 V system and the ignition on, the next value is about 14.94,
    // not 14.4.
    voltage_ = std::clamp(voltage_, std::min(b.low, before), std::max(b.high, before));
    state[Field::VoltageRaw] = std::clamp(std::lround(voltage_ * 10), 0L, 65535L);
}

void LiveModel::moveTemperature(McuState& state) {
    if (std::lround(temperature_) != state[Field::Temperature]) temperature_ = double(state[Field::Temperature]);
    const double target = state[Field::Ignition] == 1 ? 45 : 30;
    temperature_ += 0.02 * (target - temperature_) + normal(0.05);
    if (chanceAlarms_ && chance(1.0 / 3000)) temperature_ = kTempOverAt + 5;  // engine bay heat soak
    state[Field::Temperature] = std::clamp(std::lround(temperature_), -128L, 127L);
}

void LiveModel::moveSensor(McuState& state) {
    constexpr uint8_t kMeasure = 0x08, kFullRes = 0x08, kRangeBits = 0x03;
    if (!(state.gsensor[45] & kMeasure)) return;
    const uint8_t format = state.gsensor[49];
    // Without full resolution, each step of the range bits halves the scale: 256, 128, 64 or 32
    // counts per g.
    const double countsPerG = (format & kFullRes) ? 256 : 256 >> (format & kRangeBits);

    // The count drops before it is tested below, and a new bump already acts in the tick that
    // draws it, so 10 means ten active ticks, or one second.
    if (bumpTicks_ > 0) {
        --bumpTicks_;
    } else if (chance(1.0 / 100)) {
        const double kinds[3][3] = {{-0.4, 0, 0}, {0, chance(0.5) ? 0.3 : -0.3, 0}, {0, 0, 0.8}};
        const int kind = std::uniform_int_distribution<int>(0, 2)(rng_);
        std::copy(kinds[kind], kinds[kind] + 3, bump_);
        bumpTicks_ = kind == 2 ? 1 : 10;  // braking and cornering last, potholes are brief
    }
    const double active = bumpTicks_ > 0 ? 1 : 0;
    // The resting Z axis reads 1 g, and a bump adds to that.
    const double g[3] = {active * bump_[0] + normal(0.01), active * bump_[1] + normal(0.01),
                         1 + active * bump_[2] + normal(0.015)};
    storeAxes(state, int(std::lround(g[0] * countsPerG)), int(std::lround(g[1] * countsPerG)),
              int(std::lround(g[2] * countsPerG)));
}

void LiveModel::advanceClock(McuState& state) {
    if (++ticks_ % kTicksPerSecond != 0) return;
    if (++state[Field::RtcS] < 60) return;
    state[Field::RtcS] = 0;
    if (++state[Field::RtcM] < 60) return;
    state[Field::RtcM] = 0;
    if (++state[Field::RtcH] >= 24) state[Field::RtcH] = 0;
}

uint8_t LiveModel::activeAlarms(const McuState& state) const {
    const Battery& b = batteryOf(state);
    // The unrounded values are compared, so 14.24 V raises the alarm although the state shows 142.
    const double v = voltage_, t = temperature_;
    uint8_t on = 0;
    if (latch(alarms_ & kAlarmOverVoltage, v > b.overAt, v <= b.overClears)) on |= kAlarmOverVoltage;
    if (latch(alarms_ & kAlarmLowVoltage, v < b.underAt, v >= b.underClears)) on |= kAlarmLowVoltage;
    if (latch(alarms_ & kAlarmOverTemperature, t > kTempOverAt, t <= kTempOverClears)) on |= kAlarmOverTemperature;
    if (latch(alarms_ & kAlarmLowTemperature, t < kTempUnderAt, t >= kTempUnderClears)) on |= kAlarmLowTemperature;
    return on;
}

}  // namespace krm5830::sim
