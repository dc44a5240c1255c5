/* SPDX-License-Identifier: MIT */
// What the poller, the alarm callback, the shutdown action and the signal
// thread tell the main loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "clock.h"
#include "countdown_plan.h"

namespace krm5830power {

struct Event {
    enum class Kind { IgnitionAsked, Ignition, IgnitionUnreadable, Alarm, OffDelay, OffDelayUnreadable, ActionDone, Reload, Stop };
    Kind kind;
    bool on = false;       // Ignition; ActionDone: it succeeded
    unsigned bits = 0;     // Alarm
    OffDelay delay;        // OffDelay
    std::string text;      // the error of the *Unreadable kinds, how the action went, the signal of Stop
    Seconds at{0};         // Ignition, IgnitionAsked: when the reading was asked for
};

class EventQueue {
public:
    void push(Event event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        ready_.notify_one();
    }

    // The next event, or nothing once `deadline` passed (no deadline: wait).
    std::optional<Event> waitUntil(std::optional<Seconds> deadline) {
        std::unique_lock lock(mutex_);
        const auto pending = [this] { return !events_.empty(); };
        if (deadline) {
            if (!ready_.wait_until(lock, steadyTimeOf(*deadline), pending)) return std::nullopt;
        } else {
            ready_.wait(lock, pending);
        }
        Event event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> events_;
};

}  // namespace krm5830power
