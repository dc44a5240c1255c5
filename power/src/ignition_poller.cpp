// SPDX-License-Identifier: MIT
#include "ignition_poller.h"

#include "mcu_link.h"

namespace krm5830power {

// Polls the MCU on a thread of its own and reports each step as a queue event. A poll pushes
// IgnitionAsked, reads, then pushes Ignition, stamped with the time of the request, or
// IgnitionUnreadable, stamped with the time the failure came back. Between polls the thread
// sleeps, and a stop request or a new interval cuts the sleep short.
Event offDelayEvent() {
    const auto reading = mcu::readOffDelay();
    if (const auto* error = std::get_if<std::string>(&reading))
        return {Event::Kind::OffDelayUnreadable, false, 0, {}, *error};
    return {Event::Kind::OffDelay, false, 0, std::get<OffDelay>(reading), {}};
}

// thread_ is the last member declared, so run() starts only once the mutex and the condition
// variable exist.
IgnitionPoller::IgnitionPoller(EventQueue& queue, Seconds interval, bool lastOn)
    : queue_(queue), interval_(interval), thread_([this, lastOn](std::stop_token stop) { run(stop, lastOn); }) {}

IgnitionPoller::~IgnitionPoller() {
    thread_.request_stop();
    thread_.join();
}

void IgnitionPoller::setInterval(Seconds interval) {
    {
        std::lock_guard lock(mutex_);
        interval_ = interval;
        ++changes_;
    }
    wake_.notify_all();
}

void IgnitionPoller::run(std::stop_token stop, bool lastOn) {
    while (!stop.stop_requested()) {
        const Seconds asked = monotonicNow();
        queue_.push({Event::Kind::IgnitionAsked, false, 0, {}, {}, asked});
        const auto reading = mcu::readIgnition();
        if (const auto* error = std::get_if<std::string>(&reading)) {
            queue_.push({Event::Kind::IgnitionUnreadable, false, 0, {}, *error, monotonicNow()});
        } else {
            const bool on = std::get<bool>(reading);
            // Queued ahead of the Ignition event, so the fresh delay is known before the debounce
            // starts.
            if (!on && lastOn) queue_.push(offDelayEvent());
            lastOn = on;
            queue_.push({Event::Kind::Ignition, on, 0, {}, {}, asked});
        }
        std::unique_lock lock(mutex_);
        // A change made during the read needs no wake-up: the wait below already takes the new
        // interval_ under the same lock.
        const unsigned seen = changes_;
        wake_.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::nanoseconds>(interval_),
                       [this, seen] { return changes_ != seen; });
    }
}

}  // namespace krm5830power
