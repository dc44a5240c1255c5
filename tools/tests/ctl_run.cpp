// SPDX-License-Identifier: MIT
#include "ctl_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace krm5830ctl::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Serves as both the user id and the group id in execChild.
constexpr uid_t kNobody = 65534;

// Clamped at 0 because poll() takes a negative timeout as "wait without end"; with 0 a passed
// deadline still picks up what is already there.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Runs in the forked child and never returns. argv is a copy because execv wants writable char
// pointers.
[[noreturn]] void execChild(std::vector<std::string> argv, const RunOptions& options, int in, int out, int err) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // dup2 clears close-on-exec on the new descriptor, so these survive execv while the pipe ends
    // themselves close. A negative `in` leaves the inherited standard input.
    if (in >= 0) ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    if (options.asUnprivileged && ::geteuid() == 0) {
        // Groups go first: after setuid the process may no longer change them. Status 126 tells
        // this failure from the 127 of a failed execv.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
    }
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
}

}  // namespace

std::vector<std::string> ctlArgv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KRM5830CTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const RunOptions& options) {
    int in[2] = {-1, -1}, out[2], err[2];
    // Without O_CLOEXEC the child would keep the write end of its own input and never see end of
    // file there.
    if ((options.input && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) execChild(argv, options, in[0], out[1], err[1]);
    // The parent drops the child's ends; an output end left open here would keep reads from
    // reaching end of file.
    if (options.input) ::close(in[0]);
    in_ = in[1];
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

ChildProcess::~ChildProcess() {
    // Kills first, so that the wait only has to drain the pipes and reap.
    if (!result_) {
        signal(SIGKILL);
        wait();
    }
    closeInput();
    ::close(out_);
    ::close(err_);
}

bool ChildProcess::write(const std::string& data) {
    // A child that stopped reading must fail the test, not hang it: SIGPIPE is
    // taken as a write error.
    ::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    // A pipe may take only part of the data, so this goes on from `done`; on false a part may
    // already have been sent.
    while (in_ >= 0 && done < data.size()) {
        const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return in_ >= 0;
}

void ChildProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

// Reads what is there; false at end of file or when the deadline passed.
bool ChildProcess::fill(int fd, std::string& buffer, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (true) {
        // The buffer is looked at before the pipe: after reading "a\nb\nc" this returns "a" and
        // keeps "b\nc". An unfinished last line stays there for wait().
        if (const size_t nl = outBuffer_.find('\n'); nl != std::string::npos) {
            std::string line = outBuffer_.substr(0, nl);
            outBuffer_.erase(0, nl + 1);
            return line;
        }
        if (!fill(out_, outBuffer_, deadline)) return std::nullopt;
    }
}

void ChildProcess::signal(int signo) {
    // Once result_ is set the process has been reaped and its pid may belong to another one.
    if (pid_ > 0 && !result_) ::kill(pid_, signo);
}

RunResult ChildProcess::wait(std::chrono::milliseconds bound) {
    if (result_) return *result_;
    const auto deadline = Clock::now() + bound;
    // Drain both pipes so that a chatty child never blocks on a full one.
    bool outOpen = true, errOpen = true;
    while ((outOpen || errOpen) && Clock::now() < deadline) {
        // poll() skips a descriptor of -1, so a stream that has ended no longer wakes the loop.
        pollfd p[2] = {{outOpen ? out_ : -1, POLLIN, 0}, {errOpen ? err_ : -1, POLLIN, 0}};
        if (::poll(p, 2, remainingMs(deadline)) <= 0) break;
        char chunk[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = ::read(p[i].fd, chunk, sizeof chunk);
            if (n <= 0)
                (i == 0 ? outOpen : errOpen) = false;
            else
                (i == 0 ? outBuffer_ : errBuffer_).append(chunk, static_cast<size_t>(n));
        }
    }
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) ::usleep(10000);
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    RunResult r;
    // A child ended by SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Only what readLine() has not handed out yet.
    r.out = std::move(outBuffer_);
    r.err = std::move(errBuffer_);
    result_ = r;
    return r;
}

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    ChildProcess process(argv, options);
    return process.wait();
}

}  // namespace krm5830ctl::testing
