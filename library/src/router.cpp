// SPDX-License-Identifier: MIT
#include "router.h"

namespace krm5830 {

void ReplyRouter::route(const Frame& frame) {
    if (frame.kind == kKindEvent) {
        if (frame.group == 0 && frame.command == kAlarmCommand && frame.dataLen == 1)
            alarms_.onAlarm(frame.data[0]);
        return;
    }
    slots_.deliver(frame.group, frame.kind, frame.command, frame.data, frame.dataLen);
}

}  // namespace krm5830
