/* SPDX-License-Identifier: MIT */
// Reads the ignition at a fixed interval on a thread of its own, so that a
// silent MCU (1 s per unanswered request) never holds up the countdown; it
// says when it asks, so that an answer still out is not taken for one. On
// each change to off it also reads the MCU's power-off delay, which the
// countdown about to start depends on.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "event_queue.h"

namespace krm5830power {

class IgnitionPoller {
public:
    // `lastOn`: the ignition as last read before the poller starts.
    IgnitionPoller(EventQueue& queue, Seconds interval, bool lastOn);
    ~IgnitionPoller();  // stops and joins
    IgnitionPoller(const IgnitionPoller&) = delete;
    IgnitionPoller& operator=(const IgnitionPoller&) = delete;

    // From the next wait on (a reload).
    void setInterval(Seconds interval);

private:
    void run(std::stop_token stop, bool lastOn);

    EventQueue& queue_;
    std::mutex mutex_;
    Seconds interval_;    // under mutex_
    unsigned changes_ = 0;  // under mutex_: wakes a wait when the interval changes
    std::condition_variable_any wake_;
    std::jthread thread_;
};

// Reads the off delay and turns the reading into an event.
Event offDelayEvent();

}  // namespace krm5830power
