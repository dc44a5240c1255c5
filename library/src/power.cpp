// SPDX-License-Identifier: MIT
// Power management: delay timers, startup/shutdown thresholds, RTC wake-up,
// watchdog, load defaults and save to flash.
#include "command.h"
#include "krm5830.h"

using namespace krm5830;

namespace {
// The third number is the data byte the value goes to. Both time sets share these three rules, so
// their layouts cannot drift apart.
constexpr ArgRule kHour = rangeArg(0, 23, 0);
constexpr ArgRule kMinute = rangeArg(0, 59, 1);
constexpr ArgRule kSecond = rangeArg(0, 59, 2);

// Query reports (off code, on code, off enable, on enable); the set takes
// (off code, off enable, on code, on enable). Same bits either way.
constexpr QueryCommand kDelayQuery = {
    0, 17, {bitsField(0, 0x07), bitsField(3, 0x07), bitField(6), bitField(7)}};
// The last number of a range rule is its shift within the byte. For offCode 5, offEnable 1, onCode
// 3, onEnable 0 the byte is 0x05 | 0x40 | 0x18 = 0x5D, which kDelayQuery splits back into 5, 3, 1,
// 0.
constexpr SetCommand kDelaySet = {
    17, 1, {rangeArg(0, 7, 0, 0), flagArg(6), rangeArg(0, 7, 0, 3), flagArg(7)}};

constexpr QueryCommand kStartupQuery = {0, 18, {byteField(0)}};
constexpr SetCommand kStartupSet = {18, 1, {rangeArg(0, 3)}};

// The slot for command 19 accepts exactly three data bytes; a reply of another length wakes the
// waiter without storing a result.
constexpr QueryCommand kAlarmTimerQuery = {0, 19, {byteField(0), byteField(1), byteField(2)}};
constexpr SetCommand kAlarmTimerSet = {19, 3, {kHour, kMinute, kSecond}};
// Sets the time under command 9, while the kRTC pair below uses command 27 and carries just an
// enable byte.
constexpr SetCommand kRTCTimerSet = {9, 3, {kHour, kMinute, kSecond}};

constexpr QueryCommand kRTCQuery = {0, 27, {byteField(0)}};
constexpr SetCommand kRTCSet = {27, 1, {rangeArg(0, 1)}};

// The enable travels as bit 7; the timeout has a command of its own.
constexpr QueryCommand kWatchdogQuery = {0, 28, {bitField(7), byteField(1)}};
// An enable of 1 goes out as 0x80, the same bit the query reads back.
constexpr SetCommand kWatchdogControlSet = {28, 1, {flagArg(7)}};
// The upper limit is the largest value one data byte holds.
constexpr SetCommand kWatchdogTimerSet = {29, 1, {rangeArg(3, 255)}};

constexpr QueryCommand kFlashQuery = {0, 32, {byteField(0)}};
// Takes no arguments yet still sends one data byte, the constant 0x01; kLoadDefaultSet sends no
// data at all.
constexpr SetCommand kFlashUpdateSet = {32, 1, {}, 0x01};
constexpr SetCommand kLoadDefaultSet = {8, 0, {}};
}  // namespace

extern "C" {

KRM5830_API int GetDelayTimeOption(int* offCode, int* onCode, int* offEnable, int* onEnable) {
    return runQuery(kDelayQuery, {offCode, onCode, offEnable, onEnable});
}
// The middle two arguments are swapped against GetDelayTimeOption. Passing its results on in the
// order they came would put onCode where offEnable belongs.
KRM5830_API int SetDelayTimeOption(int offCode, int offEnable, int onCode, int onEnable) {
    return runSet(kDelaySet, {offCode, offEnable, onCode, onEnable});
}
KRM5830_API int GetStartupShutdownOption(int* option) { return runQuery(kStartupQuery, {option}); }
KRM5830_API int SetStartupShutdownOption(int option) { return runSet(kStartupSet, {option}); }
KRM5830_API int GetAlarmTimer(int* hour, int* minute, int* second) {
    return runQuery(kAlarmTimerQuery, {hour, minute, second});
}
KRM5830_API int SetAlarmTimer(int hour, int minute, int second) {
    return runSet(kAlarmTimerSet, {hour, minute, second});
}
KRM5830_API int SetRTCTimer(int hour, int minute, int second) {
    return runSet(kRTCTimerSet, {hour, minute, second});
}
KRM5830_API int GetRTCStatus(int* enable) { return runQuery(kRTCQuery, {enable}); }
KRM5830_API int SetRTCControl(int enable) { return runSet(kRTCSet, {enable}); }
// Both values come from one reply: data bytes 0x80 and 0x1E give enable 1 and timeout 30.
KRM5830_API int GetWatchdogConfig(int* enable, int* timeout) {
    return runQuery(kWatchdogQuery, {enable, timeout});
}
KRM5830_API int SetWatchdogControl(int enable) { return runSet(kWatchdogControlSet, {enable}); }
KRM5830_API int SetWatchdogTimer(int timeout) { return runSet(kWatchdogTimerSet, {timeout}); }
KRM5830_API int GetFlashStatus(int* status) { return runQuery(kFlashQuery, {status}); }
KRM5830_API int SetFlashUpdate(void) { return runSet(kFlashUpdateSet, {}); }
KRM5830_API int SetLoadDefault(void) { return runSet(kLoadDefaultSet, {}); }

}  // extern "C"
