/* SPDX-License-Identifier: MIT */
// Programs (krm5830ctl above all) as real processes: run one to the end, or
// start it and read its output line by line while it runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace krm5830ctl::testing {

// Generous: sanitizer builds on a busy machine are slow; nothing here measures speed.
inline constexpr std::chrono::seconds kBound{30};

struct RunOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
    bool asUnprivileged = false;             // run as nobody when the test runs as root
    bool input = false;                      // standard input from a pipe (ChildProcess::write)
};

// krm5830ctl's port named through the environment, as a service unit would.
inline RunOptions onPort(const std::string& path, bool asUnprivileged = false) {
    RunOptions options;
    options.env["KRM5830_PORT"] = path;
    options.asUnprivileged = asUnprivileged;
    return options;
}

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // argv[0] is the program's path.
    ChildProcess(const std::vector<std::string>& argv, const RunOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next whole line of standard output; nullopt at its end or after `bound`.
    std::optional<std::string> readLine(std::chrono::milliseconds bound = kBound);
    // Writes to its standard input (RunOptions::input); false when it is closed.
    bool write(const std::string& data);
    void closeInput();
    void signal(int signo);
    pid_t pid() const { return pid_; }
    // Waits for the end (SIGKILL after `bound`) and collects the rest of the output.
    RunResult wait(std::chrono::milliseconds bound = kBound);

private:
    bool fill(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuffer_, errBuffer_;
    std::optional<RunResult> result_;
};

// krm5830ctl with `args`.
std::vector<std::string> ctlArgv(const std::vector<std::string>& args);

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});
inline RunResult runCtl(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runProgram(ctlArgv(args), options);
}

}  // namespace krm5830ctl::testing
