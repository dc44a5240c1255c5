/* SPDX-License-Identifier: MIT */
// The wait of the long-running commands: until a stop signal, a wake-up from
// another thread, or a timeout. Construct it before Connect: it blocks
// SIGINT and SIGTERM in this thread, and every thread started later (the
// library's receiver and alarm threads) inherits that, so the signals are
// only ever taken here and the command can Disconnect before it exits.
// A service that reloads its configuration takes SIGHUP here as well.
#pragma once

#include <chrono>

namespace krm5830ctl {

class EventLoop {
public:
    enum class Event { Timeout, Woken, Stop, Reload };
    enum class Hangup { Ends, Reloads };

    // Hangup::Reloads: SIGHUP is Event::Reload instead of the end of the process.
    explicit EventLoop(Hangup hangup = Hangup::Ends);
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // One more descriptor to wait on (a network socket); `revents` tells what it got.
    struct Watch {
        int fd = -1;
        short events = 0;
        short revents = 0;
    };

    // A ready `extra` counts as Woken; a stop signal wins over everything,
    // then a reload.
    Event wait(std::chrono::milliseconds timeout, Watch* extra = nullptr);
    // Safe from any thread.
    void wake();

private:
    int signalFd_ = -1;
    int wakeFd_ = -1;
};

}  // namespace krm5830ctl
