// SPDX-License-Identifier: MIT
#include "alarm_hand_over.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace utility {

// A line waiting on its alarm thread's stack until the user-interface thread
// has taken it or dropped it.
struct AlarmHandOver::Ticket {
    enum class State { Waiting, Taken, Dropped };
    QString line;
    State state = State::Waiting;
};

namespace {

struct Shared {
    std::mutex mutex;
    std::condition_variable settled;
    AlarmHandOver* target = nullptr;
    std::thread::id targetThread;
    std::vector<AlarmHandOver::Ticket*> waiting;
};

// Never destroyed: an alarm thread may still be on its way out of deliver()
// while the process exits.
Shared& shared()
{
    static Shared* const state = new Shared;
    return *state;
}

void wake(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

void clearWake(int fd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
}

}  // namespace

AlarmHandOver::AlarmHandOver(Sink sink)
    : sink_(std::move(sink)), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (wakeFd_ < 0) {
        qWarning("alarm lines cannot be shown: no wake-up descriptor");
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { takeWaitingLines(); });

    Shared& s = shared();
    const std::lock_guard lock(s.mutex);
    s.target = this;
    s.targetThread = std::this_thread::get_id();
    // Lines the replaced hand-over had not taken yet come here.
    if (!s.waiting.empty())
        wake(wakeFd_);
}

AlarmHandOver::~AlarmHandOver()
{
    Shared& s = shared();
    {
        const std::lock_guard lock(s.mutex);
        if (s.target == this) {
            s.target = nullptr;
            for (Ticket* ticket : s.waiting)
                ticket->state = Ticket::State::Dropped;
            s.waiting.clear();
        }
    }
    s.settled.notify_all();
    // Alarm threads write the descriptor only under the lock while this is the
    // target, so it can go now.
    notifier_.reset();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

bool AlarmHandOver::deliver(const std::function<QString()>& makeLine)
{
    Shared& s = shared();
    std::unique_lock lock(s.mutex);
    AlarmHandOver* target = s.target;
    if (target == nullptr)
        return false;
    Ticket ticket{makeLine()};
    // On the user-interface thread itself nobody else would take the line;
    // the lines made before it go first.
    if (s.targetThread == std::this_thread::get_id()) {
        std::vector<Ticket*> batch;
        batch.swap(s.waiting);
        batch.push_back(&ticket);
        lock.unlock();
        target->take(batch);
        return true;
    }
    s.waiting.push_back(&ticket);
    wake(target->wakeFd_);
    s.settled.wait(lock, [&ticket] { return ticket.state != Ticket::State::Waiting; });
    return ticket.state == Ticket::State::Taken;
}

void AlarmHandOver::takeWaitingLines()
{
    clearWake(wakeFd_);
    Shared& s = shared();
    std::vector<Ticket*> batch;
    {
        const std::lock_guard lock(s.mutex);
        if (s.target != this)
            return;
        batch.swap(s.waiting);
    }
    take(batch);
}

// The alarm threads of the taken lines wait until the sink has returned, so
// their lines stay valid outside the lock.
void AlarmHandOver::take(const std::vector<Ticket*>& batch)
{
    for (const Ticket* ticket : batch)
        sink_(ticket->line);
    Shared& s = shared();
    {
        const std::lock_guard lock(s.mutex);
        for (Ticket* ticket : batch)
            ticket->state = Ticket::State::Taken;
    }
    s.settled.notify_all();
}

}  // namespace utility
