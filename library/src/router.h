/* SPDX-License-Identifier: MIT */
// Reply router: hands each accepted frame to the ResponseSlot that owns its
// (group, kind, command), or to the alarm sink; everything else is dropped.
// On a link to the krm5830d service it also takes the service's notices.
#pragma once

#include "frame.h"
#include "slots.h"

namespace krm5830 {

class AlarmSink {
public:
    virtual ~AlarmSink() = default;
    virtual void onAlarm(uint8_t value) = 0;
};

class ServiceSink {
public:
    virtual ~ServiceSink() = default;
    virtual void onLineState(uint8_t state) = 0;
    // The service's protocol version, told before its first line state.
    virtual void onVersion(uint8_t version) = 0;
};

inline constexpr uint8_t kAlarmCommand = 3;

class ReplyRouter {
public:
    ReplyRouter(SlotStore& slots, AlarmSink& alarms) : slots_(slots), alarms_(alarms) {}
    // `written`: the count of requests written when the frame's first byte came.
    void route(const Frame& frame, uint32_t written = 0);
    // Non-null while the link goes through the service; set only while no
    // frame is being routed.
    void setServiceSink(ServiceSink* service) { service_ = service; }

private:
    void routeNotice(const Frame& frame);
    void routeIdFrame(const Frame& frame, uint32_t written);

    SlotStore& slots_;
    AlarmSink& alarms_;
    ServiceSink* service_ = nullptr;
};

}  // namespace krm5830
