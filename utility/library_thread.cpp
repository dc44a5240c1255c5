// SPDX-License-Identifier: MIT
#include "library_thread.h"

#include <krm5830.h>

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
    bool probe = false;
    int result = 0;
    std::atomic<bool> done{false};
};

class Gate;
Gate& gate();

// The link's state, written by the library thread as results come in and by
// the user-interface thread when the link is made or given up.
class Gate {
public:
    void open()
    {
        const std::lock_guard lock(mutex_);
        shut_ = false;
        unanswered_ = 0;
    }
    void shut()
    {
        const std::lock_guard lock(mutex_);
        shut_ = true;
    }
    bool isShut()
    {
        const std::lock_guard lock(mutex_);
        return shut_;
    }
    bool lostToSilence()
    {
        const std::lock_guard lock(mutex_);
        return silent_;
    }
    void setHandler(std::function<void()> handler)
    {
        const std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    // On the library thread, after each call that is not a probe.
    void observe(int result)
    {
        {
            const std::lock_guard lock(mutex_);
            if (shut_)
                return;
            switch (result) {
            case KRM5830_E_WRITE:
            case KRM5830_E_PORT:
                unanswered_ = linkGate::kUnansweredForLoss;
                silent_ = false;
                break;
            case KRM5830_E_TIMEOUT:
                ++unanswered_;
                silent_ = true;
                break;
            case KRM5830_E_RANGE:
            case KRM5830_E_NULL:
                return;  // refused before anything was sent: says nothing of the link
            default:
                unanswered_ = 0;  // a reply came, whatever it said
                return;
            }
            if (unanswered_ < linkGate::kUnansweredForLoss)
                return;
            shut_ = true;
        }
        // Without captures: the queued call carries no data across threads.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { gate().notify(); }, Qt::QueuedConnection);
    }

    // On the user-interface thread.
    void notify()
    {
        std::function<void()> handler;
        {
            const std::lock_guard lock(mutex_);
            if (!shut_)
                return;  // opened again meanwhile (a new link)
            handler = handler_;
        }
        if (handler)
            handler();
    }

private:
    std::mutex mutex_;
    bool shut_ = false;
    bool silent_ = false;
    int unanswered_ = 0;
    std::function<void()> handler_;
};

Gate& gate()
{
    static Gate instance;
    return instance;
}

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
            // A call queued before the loss was seen is not sent either.
            if (!pending->probe && gate().isShut()) {
                pending->result = KRM5830_E_PORT;
            } else {
                pending->result = pending->call();
                if (!pending->probe)
                    gate().observe(pending->result);
            }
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

int run(const std::function<int()>& call, bool probe)
{
    if (QCoreApplication::instance() == nullptr)
        return call();
    auto pending = std::make_shared<Pending>();
    pending->call = call;
    pending->probe = probe;
    libraryThread().post(pending);
    while (!pending->done.load(std::memory_order_acquire))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return pending->result;
}

}  // namespace

int libraryCall(const std::function<int()>& call)
{
    if (gate().isShut())
        return KRM5830_E_PORT;
    return run(call, false);
}

int probeCall(const std::function<int()>& call)
{
    return run(call, true);
}

namespace linkGate {

void open() { gate().open(); }
void shut() { gate().shut(); }
bool isShut() { return gate().isShut(); }
bool lostToSilence() { return gate().lostToSilence(); }
void onLost(std::function<void()> handler) { gate().setHandler(std::move(handler)); }

}  // namespace linkGate

}  // namespace utility
