// SPDX-License-Identifier: MIT
#include "mcu_link.h"

#include <krm5830.h>

#include <atomic>
#include <cstdlib>

namespace krm5830power {

namespace {

// Wraps the library's C calls: results become values or error texts, and alarms become events. The
// library's callback takes no context argument, so the target queue sits in this process-wide
// pointer. It is atomic because a callback may run on another thread than the one that sets or
// clears it.
std::atomic<EventQueue*> alarmQueue{nullptr};

void onAlarm(unsigned char bits) {
    if (EventQueue* queue = alarmQueue.load()) queue->push({Event::Kind::Alarm, false, bits, {}, {}});
}

std::string describeFailure(int result, const char* function) {
    std::string what;
    switch (result) {
    case KRM5830_BAD_REPLY:
        what = "a reply of the wrong length";
        break;
    case KRM5830_E_TIMEOUT:
        what = "no reply within 1 s";
        break;
    case KRM5830_E_WRITE:
        what = "cannot write to the port";
        break;
    case KRM5830_E_PORT:
        what = "the port is not open";
        break;
    default:
        what = "result " + std::to_string(result);
    }
    return what + " (" + function + ")";
}

}  // namespace

namespace mcu {

std::string portDescription() {
    // An empty variable counts as unset.
    if (const char* env = std::getenv("KRM5830_PORT"); env != nullptr && *env != '\0') return env;
    return "/dev/ttyS4 or /dev/krm5830";
}

std::optional<std::string> connect(const std::string& port) {
    // Has to come before Connect(), since the port is handed over through the environment. It
    // replaces an existing value, and portDescription() then names the same port in the error
    // text.
    if (!port.empty()) ::setenv("KRM5830_PORT", port.c_str(), 1);
    const int result = Connect();
    if (result == KRM5830_OK) return std::nullopt;
    if (result == KRM5830_E_THREAD) return "the library cannot start its receiver thread";
    return "cannot open the MCU's port " + portDescription() +
           ": missing, in use by another program, or not accessible (set --port or KRM5830_PORT)";
}

void disconnect() { Disconnect(); }

Reading<bool> readIgnition() {
    int ignition = 0;
    const int result = GetIgnitionStatus(&ignition);
    if (result != KRM5830_OK) return describeFailure(result, "GetIgnitionStatus");
    return ignition != 0;
}

Reading<OffDelay> readOffDelay() {
    // The call fills all four values; the two for the on delay are not used.
    int offCode = 0, onCode = 0, offEnable = 0, onEnable = 0;
    const int result = GetDelayTimeOption(&offCode, &onCode, &offEnable, &onEnable);
    if (result != KRM5830_OK) return describeFailure(result, "GetDelayTimeOption");
    // The code is checked even when the delay is disabled, so an out-of-range code is an error
    // either way.
    const auto length = offDelayOfCode(offCode);
    if (!length) return "delay-off code " + std::to_string(offCode) + " out of range (GetDelayTimeOption)";
    return OffDelay{offEnable != 0, *length};
}

void forwardAlarms(EventQueue& queue) {
    // The queue is set before the callback is registered, so the first alarm already finds it.
    alarmQueue.store(&queue);
    RegisterSystemAlarmCallBackFunction(onAlarm);
}

void stopAlarms() {
    // Reverse order of forwardAlarms(). A callback that has already loaded the pointer may still
    // push after this returns, which is why the queue has to outlive it.
    RegisterSystemAlarmCallBackFunction(nullptr);
    alarmQueue.store(nullptr);
}

}  // namespace mcu
}  // namespace krm5830power
