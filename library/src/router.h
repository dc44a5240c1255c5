/* SPDX-License-Identifier: MIT */
// Reply router: hands each accepted frame to the ResponseSlot that owns its
// (group, kind, command), or to the alarm sink; everything else is dropped.
#pragma once

#include "frame.h"
#include "slots.h"

namespace krm5830 {

class AlarmSink {
public:
    virtual ~AlarmSink() = default;
    virtual void onAlarm(uint8_t value) = 0;
};

inline constexpr uint8_t kAlarmCommand = 3;

class ReplyRouter {
public:
    ReplyRouter(SlotStore& slots, AlarmSink& alarms) : slots_(slots), alarms_(alarms) {}
    void route(const Frame& frame);

private:
    SlotStore& slots_;
    AlarmSink& alarms_;
};

}  // namespace krm5830
