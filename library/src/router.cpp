// SPDX-License-Identifier: MIT
#include "router.h"

#include "krm5830.h"
#include "service_frames.h"

namespace krm5830 {

namespace {
// Low byte first: data {0x34, 0x12} gives 0x1234. It reads two bytes unchecked, so the caller
// tests dataLen before calling.
uint16_t idOf(const Frame& frame) { return static_cast<uint16_t>(frame.data[0] | frame.data[1] << 8); }
}  // namespace

void ReplyRouter::route(const Frame& frame, uint32_t written) {
    // Without a sink, service-group frames fall through and are dropped, since no slot key has
    // that group.
    if (service_ != nullptr && frame.group == kServiceGroup) {
        if (frame.kind == kServiceKind) routeNotice(frame);
        if (frame.kind == kServiceIdKind) routeIdFrame(frame, written);
        return;
    }
    if (frame.kind == kKindEvent) {
        if (frame.group == 0 && frame.command == kAlarmCommand && frame.dataLen == 1)
            alarms_.onAlarm(frame.data[0]);
        return;
    }
    // Id 0 marks the reply as plain, so a slot armed with an id ignores it.
    slots_.deliver(frame.group, frame.kind, frame.command, frame.data, frame.dataLen, {0, written});
}

void ReplyRouter::routeNotice(const Frame& frame) {
    if (frame.command == kNoticeLineState && frame.dataLen == 1) {
        service_->onLineState(frame.data[0]);
    } else if (frame.command == kNoticeNotSent && frame.dataLen == 3) {
        // As a device that vanished mid-request: the write did not reach the MCU.
        slots_.fail(frame.data[0], frame.data[1], frame.data[2], KRM5830_E_WRITE);
    } else if (frame.command == kNoticeTimedOut && frame.dataLen == 3) {
        // Ends the wait only if the slot was armed without an id.
        slots_.fail(frame.data[0], frame.data[1], frame.data[2], KRM5830_E_TIMEOUT);
    } else if (frame.command == kNoticeVersion && frame.dataLen == 1) {
        service_->onVersion(frame.data[0]);
    }
}

// Only the waiting request with that id takes a reply or verdict.
void ReplyRouter::routeIdFrame(const Frame& frame, uint32_t written) {
    if (frame.dataLen < kIdBytes) return;
    const uint16_t id = idOf(frame);
    // Slots armed for plain requests hold id 0, so letting it through could complete one of them.
    if (id == 0) return;  // never a request's
    if (frame.command == kIdReply && frame.dataLen >= kIdBytes + 3) {
        const uint8_t* inner = frame.data + kIdBytes;
        // Data {7, 0, 0, 2, 1, 9} hands the single byte 9 to key (0, 2, 1) under id 7.
        slots_.deliver(inner[0], inner[1], inner[2], inner + 3, frame.dataLen - kIdBytes - 3, {id, written});
    } else if (frame.command == kIdNotSent && frame.dataLen == kIdBytes) {
        // The verdict carries no key, so the slot is found by its armed id.
        slots_.failId(id, KRM5830_E_WRITE);
    } else if (frame.command == kIdTimedOut && frame.dataLen == kIdBytes) {
        slots_.failId(id, KRM5830_E_TIMEOUT);
    }
}

}  // namespace krm5830
