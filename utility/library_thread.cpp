// SPDX-License-Identifier: MIT
#include "library_thread.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace utility {
namespace {

struct Pending {
    std::function<int()> call;
    int result = 0;
    std::atomic<bool> done{false};
};

// One thread for all library calls, started at the first one and ended when
// the program ends (no call is pending by then: every caller waits for its
// own).
class LibraryThread {
public:
    LibraryThread() : thread_([this] { run(); }) {}
    ~LibraryThread()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void post(std::shared_ptr<Pending> pending)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(pending));
        }
        wake_.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::shared_ptr<Pending> pending;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                pending = std::move(queue_.front());
                queue_.pop_front();
            }
            pending->result = pending->call();
            pending->done.store(true, std::memory_order_release);
            // Wakes the user-interface thread's wait below.
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [] {}, Qt::QueuedConnection);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Pending>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

LibraryThread& libraryThread()
{
    static LibraryThread thread;
    return thread;
}

}  // namespace

int libraryCall(const std::function<int()>& call)
{
    if (QCoreApplication::instance() == nullptr)
        return call();
    auto pending = std::make_shared<Pending>();
    pending->call = call;
    libraryThread().post(pending);
    while (!pending->done.load(std::memory_order_acquire))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return pending->result;
}

}  // namespace utility
