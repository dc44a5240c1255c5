/* SPDX-License-Identifier: MIT */
// Runs the built krm5830d as a child process for tests: a private directory
// with both sockets and its log, serving the device it is given.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace krm5830::testing {

class ServiceProcess {
public:
    struct Settings {
        bool verbose = true;
        // Where the sockets and the log go; empty: a temporary directory of
        // its own, removed at the end (a given one is left).
        std::string dir;
        // A directory below it that the service itself creates for the sockets.
        std::string socketSubdir;
        // As systemd would pass them: the socket for sd_notify and the
        // watchdog's period (0: none).
        std::string notifySocket;
        std::chrono::microseconds watchdog{0};
    };

    // Starts krm5830d on `device` (plus `extraArgs`) and waits until it
    // reports its line up. Throws std::runtime_error when it does not.
    explicit ServiceProcess(std::string device, std::vector<std::string> extraArgs = {});
    ServiceProcess(std::string device, std::vector<std::string> extraArgs, Settings settings);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    const std::string& socketPath() const { return socket_; }
    const std::string& readOnlySocketPath() const { return readOnlySocket_; }
    const std::string& dir() const { return dir_; }
    pid_t pid() const { return pid_; }

    // Everything the service wrote to standard error so far.
    std::string log() const;
    // Waits until `text` appears in the log `count` times in all.
    bool waitForLog(const std::string& text, size_t count = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // SIGTERM, then waits (SIGKILL after a generous bound); returns the exit
    // status or 128 + signal number.
    int stop();
    // Starts it again with the same sockets and arguments.
    void restart();

private:
    void start();

    Settings settings_;
    bool ownDir_ = true;
    std::string dir_;
    std::string device_;
    std::vector<std::string> extraArgs_;
    std::string socket_;
    std::string readOnlySocket_;
    std::string logPath_;
    pid_t pid_ = -1;
};

}  // namespace krm5830::testing
