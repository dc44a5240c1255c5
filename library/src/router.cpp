// SPDX-License-Identifier: MIT
#include "router.h"

#include "krm5830.h"
#include "service_frames.h"

namespace krm5830 {

void ReplyRouter::route(const Frame& frame) {
    if (service_ != nullptr && frame.group == kServiceGroup && frame.kind == kServiceKind) {
        routeNotice(frame);
        return;
    }
    if (frame.kind == kKindEvent) {
        if (frame.group == 0 && frame.command == kAlarmCommand && frame.dataLen == 1)
            alarms_.onAlarm(frame.data[0]);
        return;
    }
    slots_.deliver(frame.group, frame.kind, frame.command, frame.data, frame.dataLen);
}

void ReplyRouter::routeNotice(const Frame& frame) {
    if (frame.command == kNoticeLineState && frame.dataLen == 1) {
        service_->onLineState(frame.data[0]);
    } else if (frame.command == kNoticeNotSent && frame.dataLen == 3) {
        // As a device that vanished mid-request: the write did not reach the MCU.
        slots_.fail(frame.data[0], frame.data[1], frame.data[2], KRM5830_E_WRITE);
    } else if (frame.command == kNoticeTimedOut && frame.dataLen == 3) {
        slots_.fail(frame.data[0], frame.data[1], frame.data[2], KRM5830_E_TIMEOUT);
    }
}

}  // namespace krm5830
