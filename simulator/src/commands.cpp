// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>
#include <array>

#include "frame.h"

namespace krm5830::sim {

namespace {

// Answers the simulated MCU's commands from one table whose rows name a group, a number, a state
// field and the handlers for query and set. A caller looks up the row with findCommand, which also
// checks that the request's kind is handled, and passes it to answerQuery or applySet. Query
// handlers build reply bytes from a read-only state; set handlers check the data and report
// whether it was valid. applySet runs them on a copy, so a refused request leaves the real state
// alone.
constexpr uint8_t kGroupMain = 0;
constexpr uint8_t kGroupSlotMode = 5;

// Leading byte of a G-sensor read reply.
constexpr uint8_t kGsensorReadOk = 0;
constexpr uint8_t kGsensorReadRefused = 1;
constexpr int kGsensorMaxRead = 127;
constexpr int kGsensorMaxWrite = 64;

// This is the value on the wire; the state holds 1 or 0, and the watchdog handlers convert both
// ways.
constexpr uint8_t kWatchdogOn = 0x80;
constexpr uint8_t kFlashSave = 0x01;

// ---- byte rules ----------------------------------------------------------

template <uint8_t Mask>
bool onlyBits(uint8_t v) { return (v & ~Mask) == 0; }

template <uint8_t Lo, uint8_t Hi>
bool within(uint8_t v) { return v >= Lo && v <= Hi; }

bool anyByte(uint8_t) { return true; }

// LED1 and LED2 are two-bit values 0..2; LED3 and LED4 single bits.
bool ledByte(uint8_t v) { return onlyBits<0x3F>(v) && (v & 0x03) != 3 && ((v >> 2) & 0x03) != 3; }

// Only the two exact values pass: 0x81 is refused although its top bit is set.
bool watchdogControl(uint8_t v) { return v == kWatchdogOn || v == 0x00; }

// ---- query handlers ------------------------------------------------------

std::vector<uint8_t> replyByte(const Command& c, const McuState& s, Bytes) { return {s.byte(c.field)}; }

// Low byte first: a stored 0x1234 is sent as 0x34, 0x12.
std::vector<uint8_t> replyWord(const Command& c, const McuState& s, Bytes) {
    const auto word = static_cast<uint16_t>(s[c.field]);
    return {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
}

// Hour, minute and second stored in three consecutive fields.
std::vector<uint8_t> replyTime(const Command& c, const McuState& s, Bytes) {
    // Works only while the hour, minute and second enumerators stay next to each other in Field,
    // in that order; storeTime relies on the same.
    const auto first = static_cast<int>(c.field);
    return {s.byte(Field(first)), s.byte(Field(first + 1)), s.byte(Field(first + 2))};
}

std::vector<uint8_t> replyWatchdog(const Command&, const McuState& s, Bytes) {
    return {static_cast<uint8_t>(s[Field::WatchdogEnable] ? kWatchdogOn : 0), s.byte(Field::WatchdogTimeout)};
}

// Request data: start register, count. Runs past the last register are cut short.
std::vector<uint8_t> replyGsensor(const Command&, const McuState& s, Bytes req) {
    // The size test comes first, as the later ones read req[0] and req[1]. A refusal is a single
    // status byte with no data.
    if (req.size() != 2 || req[0] > kGsensorLastRegister || req[1] < 1 || req[1] > kGsensorMaxRead)
        return {kGsensorReadRefused};
    const int start = req[0];
    // A start two below kGsensorRegisters with a count of 5 returns two values after the status
    // byte.
    const int end = std::min(start + req[1], kGsensorRegisters);
    std::vector<uint8_t> reply{kGsensorReadOk};
    reply.insert(reply.end(), s.gsensor.begin() + start, s.gsensor.begin() + end);
    return reply;
}

// ---- set handlers --------------------------------------------------------

bool storeByte(const Command& c, McuState& s, Bytes req) {
    // The rule is called without a null check, so a row that uses storeByte must supply one.
    if (req.size() != 1 || !c.rule(req[0])) return false;
    s[c.field] = req[0];
    return true;
}

bool storeTime(const Command& c, McuState& s, Bytes req) {
    // All three parts are checked before the first is stored, so a bad second cannot leave a
    // half-changed time.
    if (req.size() != 3 || req[0] > 23 || req[1] > 59 || req[2] > 59) return false;
    const auto first = static_cast<int>(c.field);
    for (int i = 0; i < 3; ++i) s[Field(first + i)] = req[static_cast<size_t>(i)];
    return true;
}

bool storeWatchdogControl(const Command& c, McuState& s, Bytes req) {
    if (req.size() != 1 || !c.rule(req[0])) return false;
    s[Field::WatchdogEnable] = req[0] == kWatchdogOn ? 1 : 0;
    return true;
}

bool loadDefaults(const Command&, McuState& s, Bytes req) {
    if (!req.empty()) return false;
    s.restoreDefaultSettings();
    return true;
}

// Only checks the request: the caller stores the settings and then marks the
// flash status, so a failed store leaves the status as it was.
bool saveToFlash(const Command& c, McuState&, Bytes req) { return req.size() == 1 && c.rule(req[0]); }

// Request data: start register, count, values. Register 0 is read-only.
bool writeGsensor(const Command&, McuState& s, Bytes req) {
    if (req.size() < 3) return false;
    const int start = req[0];
    const int count = req[1];
    // The size must match the count exactly, and the last register written is start + count - 1:
    // start 1 and count 3 touch registers 1 to 3. Unlike a read, a write past the end is refused
    // and not cut short.
    if (start < 1 || count < 1 || count > kGsensorMaxWrite || req.size() != static_cast<size_t>(2 + count) ||
        start + count - 1 > kGsensorLastRegister)
        return false;
    std::copy(req.begin() + 2, req.end(), s.gsensor.begin() + start);
    return true;
}

// ---- the catalogue -------------------------------------------------------

constexpr Command queryOnly(uint8_t number, Field field, QueryFn query = replyByte) {
    // The null set handler makes findCommand turn down a set request for this number.
    return {kGroupMain, number, field, query, nullptr, nullptr, false};
}

constexpr Command byteSetting(uint8_t number, Field field, ByteRule rule) {
    return {kGroupMain, number, field, replyByte, storeByte, rule, false};
}

// Field::Count marks rows whose handlers do not use the field. A null handler means that kind of
// request is not supported: the timeout set by 29, for example, is read back through 28.
constexpr Command kCommands[] = {
    queryOnly(1, Field::McuVersion),
    queryOnly(2, Field::HwVersion),
    queryOnly(3, Field::DtpVersion),
    queryOnly(4, Field::BlVersion),
    {kGroupMain, 8, Field::Count, nullptr, loadDefaults, nullptr, false},
    {kGroupMain, 9, Field::RtcH, nullptr, storeTime, nullptr, false},
    queryOnly(10, Field::Ignition),
    queryOnly(11, Field::VoltageRaw, replyWord),
    queryOnly(16, Field::PowerType),
    byteSetting(17, Field::DelayByte, anyByte),
    byteSetting(18, Field::StartupOption, within<0, 3>),
    {kGroupMain, 19, Field::AlarmH, replyTime, storeTime, nullptr, false},
    byteSetting(21, Field::WwanByte, onlyBits<0xBA>),
    byteSetting(22, Field::WifiByte, onlyBits<0x3F>),
    byteSetting(23, Field::BtByte, onlyBits<0x07>),
    byteSetting(24, Field::GpsByte, within<0, 1>),
    byteSetting(25, Field::UsbByte, onlyBits<0x0F>),
    byteSetting(27, Field::RtcEnable, within<0, 1>),
    {kGroupMain, 28, Field::WatchdogEnable, replyWatchdog, storeWatchdogControl, watchdogControl, false},
    {kGroupMain, 29, Field::WatchdogTimeout, nullptr, storeByte, within<3, 255>, false},
    {kGroupMain, 32, Field::FlashStatus, replyByte, saveToFlash, within<kFlashSave, kFlashSave>, true},
    {kGroupMain, 35, Field::Count, replyGsensor, writeGsensor, nullptr, false},
    byteSetting(45, Field::SimByte, onlyBits<0x0F>),
    byteSetting(47, Field::GpoByte, onlyBits<0x0F>),
    queryOnly(48, Field::GpiByte),
    {kGroupSlotMode, 49, Field::SlotModeByte, replyByte, nullptr, nullptr, false},
    byteSetting(51, Field::LedByte, ledByte),
    byteSetting(54, Field::WolByte, within<0, 1>),
    byteSetting(55, Field::Ext12vByte, within<0, 1>),
};

}  // namespace

const Command* findCommand(const Request& r) {
    auto it = std::find_if(std::begin(kCommands), std::end(kCommands),
                           [&](const Command& c) { return c.group == r.group && c.number == r.command; });
    if (it == std::end(kCommands)) return nullptr;
    // A known number with the wrong kind gives nullptr, just like an unknown one. This check is
    // what lets answerQuery and applySet call the handler without testing it.
    const bool handled = (r.kind == kKindQuery && it->query) || (r.kind == kKindSet && it->set);
    return handled ? &*it : nullptr;
}

// The command must have been found for a query request, since a set-only row has no query handler
// to call.
std::vector<uint8_t> answerQuery(const Command& command, const McuState& state, Bytes data) {
    return command.query(command, state, data);
}

SetOutcome applySet(const Command& command, McuState& state, Bytes data, std::optional<uint8_t> forcedAck) {
    // Handlers write to this copy, and it replaces the state only if the request is valid and
    // acknowledged.
    McuState candidate = state;
    const bool valid = command.set(command, candidate, data);
    SetOutcome outcome;
    // A forced ack replaces the result in the reply only. Forcing 0 on a valid request discards
    // the change; forcing 1 on an invalid one reports success but still stores nothing.
    outcome.ack = forcedAck.value_or(valid ? 1 : 0);
    if (valid && outcome.ack == 1) {
        state = candidate;
        // Saving is left to the caller, and is asked for only after an accepted command whose row
        // has the flag, here number 32.
        outcome.saveRequested = command.savesSettings;
    }
    return outcome;
}

}  // namespace krm5830::sim
