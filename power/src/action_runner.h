/* SPDX-License-Identifier: MIT */
// Runs the shutdown action beside the main loop, so that a command that
// hangs holds up neither the stop signals nor the ignition: its end comes
// back as an ActionDone event, and a command past its timeout is killed with
// everything it started (its process group).
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "event_queue.h"
#include "service_settings.h"

namespace krm5830power {

class ActionRunner {
public:
    ActionRunner(EventQueue& queue, const ServiceSettings& settings);
    ~ActionRunner();
    ActionRunner(const ActionRunner&) = delete;
    ActionRunner& operator=(const ActionRunner&) = delete;

    // Starts the action (one at a time); an ActionDone event follows. A dry
    // run or a command that cannot start reports at once.
    void start();
    // When a running command is to be killed, if one runs.
    std::optional<Seconds> deadline() const;
    // Kills the command when `now` is past its deadline; what to log.
    std::optional<std::string> expire(Seconds now);
    // Ends a running command at once and waits for the action's thread.
    void cancel();

    // What the action is, in words.
    std::string describe() const;

private:
    void waitForCommand(pid_t pid, const std::string& name, Seconds timeout);

    EventQueue& queue_;
    const ServiceSettings& settings_;
    std::thread thread_;
    mutable std::mutex mutex_;
    pid_t running_ = -1;  // a command not yet waited for; its process group
    bool killed_ = false;
    std::optional<Seconds> deadline_;
    int cancelFd_ = -1;  // an eventfd: readable once a running logind call is to be given up
};

}  // namespace krm5830power
