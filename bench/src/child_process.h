/* SPDX-License-Identifier: MIT */
// A program the benchmark starts (the simulator, the utility), with its
// standard output on a pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

class ChildProcess {
public:
    // extraEnv holds NAME=value entries that replace those of the same name.
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Next line of standard output, without its newline; empty when none comes in time.
    std::string readLine(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after a grace period; waits for the end.
    void stop();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

}  // namespace bench
