/* SPDX-License-Identifier: MIT */
#pragma once

#include <QString>

#include <functional>
#include <memory>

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

    // Any thread. Returns once the sink has taken the line (true) or the line
    // has been dropped (false).
    static bool deliver(const QString& line);

private:
    void takeWaitingLines();

    Sink sink_;
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace utility
