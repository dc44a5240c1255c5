#include "alarm.h"

#include "platform.h"

namespace krm5830 {

std::atomic<SystemAlarmCallBack> AlarmDispatcher::callback_{nullptr};

void AlarmDispatcher::runCallback(uint8_t value) {
    // Read again on the alarm thread: an unregister before it runs wins.
    if (const auto callback = callback_.load(std::memory_order_acquire)) callback(value);
}

void AlarmDispatcher::onAlarm(uint8_t value) {
    if (callback_.load(std::memory_order_acquire) == nullptr) return;
    (void)platform::spawnDetached(&AlarmDispatcher::runCallback, value);
    // A short breath between alarm threads bounds their creation rate in a storm.
    platform::sleepFor(std::chrono::milliseconds(1));
}

}  // namespace krm5830

extern "C" KRM5830_API void RegisterSystemAlarmCallBackFunction(SystemAlarmCallBack callback) {
    krm5830::AlarmDispatcher::setCallback(callback);
}
