/* SPDX-License-Identifier: MIT */
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace utility {

// Carries lines made on the library's alarm threads to the user-interface
// thread, one whole line at a time, and lets each alarm thread wait until its
// line has been taken. The alarm callback has no context argument, so the one
// hand-over that exists is reached process-wide.
//
// Nothing of the hand-over is touched after it is destroyed: lines that are
// still waiting then, or that come later, are dropped and their threads
// released.
class AlarmHandOver {
public:
    using Sink = std::function<void(const QString& line)>;

    // On the user-interface thread. From now on lines go to sink, run there;
    // an earlier hand-over is replaced.
    explicit AlarmHandOver(Sink sink);
    ~AlarmHandOver();

    AlarmHandOver(const AlarmHandOver&) = delete;
    AlarmHandOver& operator=(const AlarmHandOver&) = delete;

    // Any thread. makeLine runs under the hand-over's lock, so lines reach
    // the sink in the order they were made (a line that carries the time it
    // was made in arrives in time order). Returns once the sink has taken
    // the line (true) or the line has been dropped (false; makeLine may not
    // have run).
    static bool deliver(const std::function<QString()>& makeLine);

    // A line waiting to be taken (the hand-over's own).
    struct Ticket;

private:
    void takeWaitingLines();
    void take(const std::vector<Ticket*>& batch);

    Sink sink_;
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace utility
