// SPDX-License-Identifier: MIT
#include "mcu_worker.h"

#include <exception>
#include <utility>

namespace krm5830mqtt {

// Runs posted jobs one at a time on its own thread and hands their results back to the event loop:
// post() queues under mutex_, run() takes from the front, and takeFinished() collects the
// functions the loop then has to call.
McuWorker::McuWorker(krm5830ctl::EventLoop& loop) : loop_(loop), thread_([this] { run(); }) {}

McuWorker::~McuWorker() { stop(); }

void McuWorker::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        jobs_.push_back(std::move(job));
    }
    posted_.notify_one();
}

std::vector<McuWorker::Finish> McuWorker::takeFinished() {
    std::lock_guard lock(mutex_);
    return std::exchange(finished_, {});
}

void McuWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    posted_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void McuWorker::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        posted_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // The job runs with the mutex released, so post() and takeFinished() need not wait for it.
        lock.unlock();
        Finish finish;
        try {
            finish = job();
        } catch (...) {  // what a job does not expect ends the bridge from its loop, as it did there
            finish = [error = std::current_exception()] { std::rethrow_exception(error); };
        }
        lock.lock();
        // An empty Finish is dropped, since calling an empty std::function throws; the loop is
        // woken either way.
        if (finish) finished_.push_back(std::move(finish));
        loop_.wake();
    }
}

}  // namespace krm5830mqtt
