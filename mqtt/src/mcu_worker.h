/* SPDX-License-Identifier: MIT */
// The bridge's MCU reads and set commands, on a thread of their own: a read
// takes the serial line for milliseconds (a full status for tens of them, a
// silent MCU a second per request), and the loop that publishes alarms must
// never wait for one. A job runs here, one at a time in order, and returns
// what the loop then does with its result; the loop is woken for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "event_loop.h"

namespace krm5830mqtt {

class McuWorker {
public:
    using Finish = std::function<void()>;
    using Job = std::function<Finish()>;

    explicit McuWorker(krm5830ctl::EventLoop& loop);
    // stop().
    ~McuWorker();
    McuWorker(const McuWorker&) = delete;
    McuWorker& operator=(const McuWorker&) = delete;

    void post(Job job);
    // What the jobs done since the last call left for the loop, in order.
    std::vector<Finish> takeFinished();
    // Waits for the job in progress and drops those not started; call it
    // before the library disconnects.
    void stop();

private:
    void run();

    krm5830ctl::EventLoop& loop_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Job> jobs_;
    std::vector<Finish> finished_;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts on a complete object
};

}  // namespace krm5830mqtt
