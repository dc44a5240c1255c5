// SPDX-License-Identifier: MIT
#include "alarm_inbox.h"

#include <krm5830.h>

#include <mutex>

#include "event_loop.h"

namespace krm5830ctl {

namespace {

// Carries alarms from the library's threads to an event loop. onAlarm() stamps a value, queues it
// and wakes the loop, and take() hands over the whole queue; with no inbox alive, alarms are
// dropped. One mutex guards the queue and the loop pointer, which exist once per process. A single
// bit table gives both the text and the JSON form.
struct AlarmBit {
    uint8_t mask;
    const char* text;
    const char* key;
};

constexpr AlarmBit kAlarmBits[] = {
    {KRM5830_ALARM_OVER_VOLTAGE, "Over voltage", "over_voltage"},
    {KRM5830_ALARM_LOWER_VOLTAGE, "Lower voltage", "lower_voltage"},
    {KRM5830_ALARM_OVER_TEMPERATURE, "Over temperature", "over_temperature"},
    {KRM5830_ALARM_LOWER_TEMPERATURE, "Lower temperature", "lower_temperature"},
};

// Shared with the library's alarm threads, which are never joined and may run
// late: it is never destroyed, and the loop is reached only under the lock.
struct Shared {
    std::mutex mutex;
    std::vector<Alarm> pending;
    EventLoop* loop = nullptr;
};

Shared& shared() {
    static Shared* s = new Shared;
    return *s;
}

void onAlarm(unsigned char value) {
    // Read before locking, so that waiting for the mutex does not shift the alarm's time.
    const auto now = std::chrono::system_clock::now();
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.loop) return;
    s.pending.push_back({now, value});
    s.loop->wake();
}

}  // namespace

AlarmInbox::AlarmInbox(EventLoop& loop) {
    {
        // The loop is set before the callback is registered, or an early alarm would be dropped.
        // Clearing discards what an earlier inbox left.
        std::lock_guard lock(shared().mutex);
        shared().loop = &loop;
        shared().pending.clear();
    }
    RegisterSystemAlarmCallBackFunction(onAlarm);
}

AlarmInbox::~AlarmInbox() {
    RegisterSystemAlarmCallBackFunction(nullptr);
    // A callback already running finishes before this lock is gained, and a later one finds no
    // loop, so wake() is not called on a loop that is gone.
    std::lock_guard lock(shared().mutex);
    shared().loop = nullptr;
}

std::vector<Alarm> AlarmInbox::take() {
    std::lock_guard lock(shared().mutex);
    return std::exchange(shared().pending, {});
}

std::string alarmText(uint8_t value) {
    std::string out;
    // Several bits join up, as in "Over voltage, Lower temperature"; unknown bits are skipped.
    for (const auto& bit : kAlarmBits)
        if (value & bit.mask) out += (out.empty() ? "" : ", ") + std::string(bit.text);
    return out.empty() ? "no known alarm bit" : out;
}

Json alarmJson(uint8_t value) {
    Json out = Json::array();
    for (const auto& bit : kAlarmBits)
        if (value & bit.mask) out.push_back(bit.key);
    return out;
}

}  // namespace krm5830ctl
