// SPDX-License-Identifier: MIT
#include "action_runner.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <variant>

#include "clock.h"
#include "shutdown_action.h"

namespace krm5830power {

namespace {

// Carries out one shutdown action at a time and reports its end through the event queue. A start
// first joins the previous thread, then answers a dry run directly, or hands a logind call or a
// spawned command to a new thread. For a command, the mutex guards the process id, kill flag and
// deadline that this thread shares with the callers; a logind call is given up through the eventfd
// instead.
Event done(const ActionResult& result) { return {Event::Kind::ActionDone, result.ok, 0, {}, result.detail}; }

}  // namespace

ActionRunner::ActionRunner(EventQueue& queue, const ServiceSettings& settings)
    : queue_(queue), settings_(settings), cancelFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ActionRunner::~ActionRunner() {
    cancel();
    if (cancelFd_ >= 0) ::close(cancelFd_);
}

std::string ActionRunner::describe() const {
    if (settings_.actionCommand.empty())
        return "logind PowerOff on " + (settings_.busAddress.empty() ? std::string("the system bus") : settings_.busAddress);
    std::string text = "the command";
    for (const auto& word : settings_.actionCommand) text += " '" + word + "'";
    return text;
}

void ActionRunner::start() {
    cancel();  // the thread of the last run, which has reported already
    eventfd_t drained = 0;
    // Joining the last thread left the eventfd readable; unless it is drained, the next logind
    // call would find itself cancelled from the start.
    if (cancelFd_ >= 0) ::eventfd_read(cancelFd_, &drained);
    if (settings_.dryRun) {
        queue_.push(done({true, "dry run: would call " + describe()}));
        return;
    }
    if (settings_.actionCommand.empty()) {
        // Copies: a reload may change the settings while the call runs.
        thread_ = std::thread([this, bus = settings_.busAddress, timeout = settings_.actionTimeout] {
            queue_.push(done(callLogindPowerOff(bus, timeout, cancelFd_)));
        });
        return;
    }
    auto spawned = spawnActionCommand(settings_.actionCommand);
    if (const auto* error = std::get_if<std::string>(&spawned)) {
        queue_.push(done({false, *error}));
        return;
    }
    const pid_t pid = std::get<pid_t>(spawned);
    {
        std::lock_guard lock(mutex_);
        // Set before the thread exists: a command that ends quickly would otherwise have its reset
        // to -1 overwritten with a stale id.
        running_ = pid;
        killed_ = false;
        deadline_ = monotonicNow() + settings_.actionTimeout;
    }
    thread_ = std::thread([this, pid, name = "'" + settings_.actionCommand.front() + "'",
                           timeout = settings_.actionTimeout] { waitForCommand(pid, name, timeout); });
}

void ActionRunner::waitForCommand(pid_t pid, const std::string& name, Seconds timeout) {
    // Wait without reaping first: while the process is not reaped its id
    // cannot be reused, so a kill of its group cannot hit a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    bool killed = false;
    {
        std::lock_guard lock(mutex_);
        // Cleared while the process is still unreaped, so that expire() and cancel() no longer
        // find the id once waitpid() has freed it for reuse.
        running_ = -1;
        deadline_.reset();
        killed = killed_;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ActionResult result = describeExit(name, status);
    if (killed) result = {false, name + " did not end within the action-timeout of " +
                                     formatSeconds(timeout) + " s and was killed"};
    queue_.push(done(result));
}

std::optional<Seconds> ActionRunner::deadline() const {
    std::lock_guard lock(mutex_);
    return killed_ ? std::nullopt : deadline_;
}

std::optional<std::string> ActionRunner::expire(Seconds now) {
    std::lock_guard lock(mutex_);
    // A command started at 100 s with a timeout of 30 s is left alone at 129.9 and killed at 130;
    // killed_ keeps later calls from killing and logging again.
    if (running_ < 0 || killed_ || !deadline_ || now < *deadline_) return std::nullopt;
    killed_ = true;
    ::kill(-running_, SIGKILL);
    return "the action command still runs after " + formatSeconds(settings_.actionTimeout) +
           " s (action-timeout): killing it and what it started";
}

void ActionRunner::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (running_ > 0 && !killed_) {
            killed_ = true;
            ::kill(-running_, SIGKILL);
        }
    }
    if (thread_.joinable()) {
        if (cancelFd_ >= 0) ::eventfd_write(cancelFd_, 1);
        // Joined outside the lock, because waitForCommand() takes the same mutex before it can
        // finish; holding it here would deadlock.
        thread_.join();
    }
}

}  // namespace krm5830power
