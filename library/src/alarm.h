/* SPDX-License-Identifier: MIT */
// Alarm delivery: alarms run the registered callback on a bounded pool of
// worker threads, so the receiver is never held up by the caller's code and
// an alarm storm cannot exhaust the process. At most kMaxRunning callbacks run
// at once; later alarms wait in arrival order in a queue of kQueueCapacity;
// only past that is an alarm dropped, and counted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krm5830.h"
#include "router.h"

namespace krm5830 {

class AlarmDispatcher final : public AlarmSink {
public:
    static constexpr size_t kMaxRunning = 64;
    static constexpr size_t kQueueCapacity = 1024;

    static void setCallback(SystemAlarmCallBack callback);
    // Receiver side: queues the alarm and starts a worker when fewer than
    // kMaxRunning run. Never waits for a callback.
    void onAlarm(uint8_t value) override;
    // Alarms dropped since the process started because the queue was full
    // (or no worker thread could be had).
    static uint64_t dropped();
};

}  // namespace krm5830
