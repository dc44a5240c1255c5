// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "clock.h"

// Starts a program with posix_spawn, hands its standard output to the caller line by line, and
// ends it. The constructor sets pid_ and keeps the pipe's read end in out_. readLine() moves bytes
// from that pipe into buffered_ and cuts lines off its front. stop() reaps the child and sets pid_
// to -1, so the destructor can call it again after an explicit stop.
extern char** environ;

namespace bench {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 loses close-on-exec, so the child keeps its standard output while both
    // original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The extra variables replace any of the same name: getenv() takes the first one.
    auto overridden = [&](const char* entry) {
        for (const auto& e : extraEnv) {
            // The length takes in the '=', so an extra A=1 does not drop AB=2.
            const size_t nameLen = e.find('=') + 1;
            if (std::strncmp(entry, e.c_str(), nameLen) == 0) return true;
        }
        return false;
    };
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!overridden(*e)) env.push_back(*e);
    for (const auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, the read end cannot report end of file after the child
    // exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    out_ = fds[0];
}

ChildProcess::~ChildProcess() {
    stop();
    if (out_ >= 0) close(out_);
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const int64_t deadline = nowNs() + std::chrono::nanoseconds(timeout).count();
    for (;;) {
        if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        const int64_t left = deadline - nowNs();
        if (left <= 0 || out_ < 0) return {};
        pollfd pfd{out_, POLLIN, 0};
        // The extra millisecond keeps a remainder under 1 ms from becoming a zero timeout that
        // spins.
        if (poll(&pfd, 1, static_cast<int>(left / 1'000'000) + 1) <= 0) continue;
        char chunk[512];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        buffered_.append(chunk, static_cast<size_t>(n));
    }
}

void ChildProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // 300 waits of 10 ms give the child about 3 s.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        sleepUs(10'000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace bench
