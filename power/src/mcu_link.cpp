// SPDX-License-Identifier: MIT
#include "mcu_link.h"

#include <krm5830.h>

#include <atomic>
#include <cstdlib>

#include "port_diagnosis.h"
#include "result_words.h"

namespace krm5830power {

using krm5830ctl::describeResult;
using krm5830ctl::describeRoute;
using krm5830ctl::routeOf;

namespace {

// Turns the library's calls and result codes into values or error sentences, and its alarm
// callback into queue events. The callback receives nothing but the alarm bits, so the target
// queue sits in an atomic pointer that may be read on another thread. While that pointer is null,
// alarms are dropped.
std::atomic<EventQueue*> alarmQueue{nullptr};

void onAlarm(unsigned char bits) {
    if (EventQueue* queue = alarmQueue.load()) queue->push({Event::Kind::Alarm, false, bits, {}, {}});
}

std::string describeFailure(int result, const char* function) {
    return describeResult(result, function, false, routeOf(std::string()));
}

}  // namespace

namespace mcu {

std::string portDescription() { return describeRoute(routeOf(std::string())); }

std::optional<std::string> connect(const std::string& port) {
    // Set before Connect(), replacing a value inherited from the environment; an empty port leaves
    // the environment as it is.
    if (!port.empty()) ::setenv("KRM5830_PORT", port.c_str(), 1);
    const int result = Connect();
    if (result == KRM5830_OK) return std::nullopt;
    if (result == KRM5830_E_THREAD) return describeFailure(result, "Connect");
    return portdiag::explainConnectFailure();
}

void disconnect() { Disconnect(); }

Reading<bool> readIgnition() {
    int ignition = 0;
    const int result = GetIgnitionStatus(&ignition);
    if (result != KRM5830_OK) return describeFailure(result, "GetIgnitionStatus");
    return ignition != 0;
}

Reading<OffDelay> readOffDelay() {
    int offCode = 0, onCode = 0, offEnable = 0, onEnable = 0;
    const int result = GetDelayTimeOption(&offCode, &onCode, &offEnable, &onEnable);
    if (result != KRM5830_OK) return describeFailure(result, "GetDelayTimeOption");
    // A code without a known length becomes an error, so the caller keeps its last delay rather
    // than planning with a wrong one.
    const auto length = offDelayOfCode(offCode);
    if (!length) return "delay-off code " + std::to_string(offCode) + " out of range (GetDelayTimeOption)";
    return OffDelay{offEnable != 0, *length};
}

void forwardAlarms(EventQueue& queue) {
    // Stored before registering, so an alarm that arrives at once already finds its queue.
    alarmQueue.store(&queue);
    RegisterSystemAlarmCallBackFunction(onAlarm);
}

void stopAlarms() {
    // The reverse of forwardAlarms(): unregister first, then clear the pointer for a callback that
    // still gets through.
    RegisterSystemAlarmCallBackFunction(nullptr);
    alarmQueue.store(nullptr);
}

}  // namespace mcu
}  // namespace krm5830power
