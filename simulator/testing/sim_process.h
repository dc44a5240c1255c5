/* SPDX-License-Identifier: MIT */
// Runs the built MCU simulator as a child process for tests: static values, a
// private control socket and a private link to its line.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace krm5830::testing {

class SimProcess {
public:
    // Live: drifting values, with chance alarms; Steady: drifting values,
    // alarms only when asked.
    enum class Values { Static, Live, Steady };

    // Starts the simulator (with --static for Static values, --control
    // and --link, then `extraArgs`) and waits until it reports its line.
    // Throws std::runtime_error when it does not start.
    explicit SimProcess(const std::vector<std::string>& extraArgs = {}, Values values = Values::Static);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Symbolic link to the line; follows the line across `fault hangup`.
    const std::string& linkPath() const { return link_; }
    // The line's current device path.
    std::string portPath();
    const std::string& controlPath() const { return control_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Sends one control line and returns the reply line ("OK ..." or
    // "ERR ..."). Throws std::runtime_error when the simulator is gone.
    std::string command(const std::string& line);

    // SIGTERM, then waits (SIGKILL after a generous bound). Returns the exit
    // status, or 128 + signal number; later calls return the same.
    int stop();

private:
    void readPortLines(int timeoutMs);
    void connectControl();

    std::string dir_;
    std::string link_;
    std::string control_;
    std::string port_;
    pid_t pid_ = -1;
    int status_ = -1;
    int stdout_ = -1;
    int socket_ = -1;
    std::string stdoutBuffer_;
    std::string replyBuffer_;
};

}  // namespace krm5830::testing
