// Alarm delivery: each alarm runs the registered callback on a short-lived
// thread of its own, so the receiver is never held up by the caller's code.
#pragma once

#include <atomic>

#include "krm5830.h"
#include "router.h"

namespace krm5830 {

class AlarmDispatcher final : public AlarmSink {
public:
    static void setCallback(SystemAlarmCallBack callback) {
        callback_.store(callback, std::memory_order_release);
    }
    void onAlarm(uint8_t value) override;

private:
    static void runCallback(uint8_t value);
    static std::atomic<SystemAlarmCallBack> callback_;
};

}  // namespace krm5830
