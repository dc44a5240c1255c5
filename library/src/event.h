/* SPDX-License-Identifier: MIT */
// Manual-reset event on a mutex and condition variable. The payload writer
// and reader run under the event's own mutex, so whatever the setter wrote
// before signalling is seen whole by the waiter, even when a late duplicate
// reply is being stored at the same moment.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace krm5830 {

class Event {
public:
    explicit Event(bool signalled = true) : signalled_(signalled) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Runs `write` and then signals, as one step.
    template <class Write>
    void setAfter(Write&& write) {
        {
            std::lock_guard lock(mutex_);
            write();
            signalled_ = true;
        }
        cv_.notify_all();
    }

    // Runs `write`, and signals when it returns true, as one step.
    template <class Write>
    void setIf(Write&& write) {
        bool signal = false;
        {
            std::lock_guard lock(mutex_);
            signal = write();
            if (signal) signalled_ = true;
        }
        if (signal) cv_.notify_all();
    }

    void set() {
        setAfter([] {});
    }

    // Runs `clear` and then makes the event non-signalled, as one step.
    template <class Clear>
    void resetAfter(Clear&& clear) {
        std::lock_guard lock(mutex_);
        clear();
        signalled_ = false;
    }

    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return signalled_; });
    }

    template <class Read>
    auto read(Read&& read) {
        std::lock_guard lock(mutex_);
        return read();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
};

}  // namespace krm5830
