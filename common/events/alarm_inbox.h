/* SPDX-License-Identifier: MIT */
// Alarms as the library delivers them (on its own short-lived threads),
// queued for the thread that prints them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs.h"

namespace krm5830ctl {

class EventLoop;

struct Alarm {
    std::chrono::system_clock::time_point when;
    uint8_t value;
};

// Registers the library callback for its lifetime; wakes `loop` per alarm.
class AlarmInbox {
public:
    explicit AlarmInbox(EventLoop& loop);
    ~AlarmInbox();
    AlarmInbox(const AlarmInbox&) = delete;
    AlarmInbox& operator=(const AlarmInbox&) = delete;

    std::vector<Alarm> take();
};

// "Over voltage, Over temperature"; the names of the set bits 0 to 3.
std::string alarmText(uint8_t value);
// ["over_voltage", "over_temperature"]
Json alarmJson(uint8_t value);

}  // namespace krm5830ctl
