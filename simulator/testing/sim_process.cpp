// SPDX-License-Identifier: MIT
#include "sim_process.h"

#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace krm5830::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Generous: sanitizer builds on a busy machine start and stop slowly.
constexpr int kStartTimeoutMs = 20000;
constexpr int kReplyTimeoutMs = 20000;
constexpr auto kStopTimeout = std::chrono::seconds(20);

std::runtime_error error(const std::string& what) { return std::runtime_error("SimProcess: " + what); }

std::string makeTempDir() {
    std::string base = "/tmp";
    // Unix socket paths are short; a long TMPDIR would not fit.
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp && std::strlen(tmp) < 60) base = tmp;
    // mkdtemp() replaces the six X in place, so `pattern` itself becomes the path of the new
    // directory.
    std::string pattern = base + "/krm5830-sim-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw error("cannot create a temporary directory: " + std::string(std::strerror(errno)));
    return pattern;
}

// Never negative, since poll() takes a negative timeout as waiting forever. Part milliseconds are
// cut off: 0.6 ms left gives 0.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& extraArgs, Values values) {
    dir_ = makeTempDir();
    link_ = dir_ + "/port";
    control_ = dir_ + "/control.sock";

    std::vector<std::string> args = {KRM5830_SIM_PATH, "--control", control_, "--link", link_};
    if (values == Values::Static) args.push_back("--static");
    if (values == Values::Steady) args.push_back("--no-chance-alarms");
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // `argv` points into the strings of `args`, which must not change until execv() has run.
    // Building it before the fork also spares the child any allocation.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Both ends close on exec, but the copy dup2() puts on stdout does not inherit the flag. The
    // simulator then holds the only write end, and its exit reads as end of file here.
    if (::pipe2(out, O_CLOEXEC) != 0) throw error("pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw error("fork failed");
    }
    if (pid_ == 0) {
        // The simulator must not outlive a test process that dies.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no death signal will ever come; a changed
        // parent pid reveals that case.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    stdout_ = out[0];
    ::fcntl(stdout_, F_SETFL, O_NONBLOCK);
    readPortLines(kStartTimeoutMs);
    // Still empty after a timeout or once stdout closed, for instance when execv() failed and the
    // child exited with 127.
    if (port_.empty()) {
        // A constructor that throws gets no destructor call, so the child and the directory are
        // cleaned up here.
        const int status = stop();
        std::filesystem::remove_all(dir_);
        throw error("simulator did not start (" + std::string(KRM5830_SIM_PATH) + ", status " +
                    std::to_string(status) + ")");
    }
}

SimProcess::~SimProcess() {
    stop();
    std::error_code ignored;
    // The overload with an error code does not throw for file system errors, which would end the
    // program from inside a destructor.
    std::filesystem::remove_all(dir_, ignored);
}

// Takes the newest "PORT <path>" line; with a timeout, waits for the first one.
void SimProcess::readPortLines(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        char buf[512];
        ssize_t n;
        while ((n = ::read(stdout_, buf, sizeof buf)) > 0) stdoutBuffer_.append(buf, static_cast<size_t>(n));
        size_t newline;
        // Later lines overwrite earlier ones, and an unfinished line waits in the buffer: "PORT
        // /dev/pts/4\nPO" sets `port_` to "/dev/pts/4" and keeps "PO" for the next read.
        while ((newline = stdoutBuffer_.find('\n')) != std::string::npos) {
            const std::string line = stdoutBuffer_.substr(0, newline);
            stdoutBuffer_.erase(0, newline + 1);
            if (line.rfind("PORT ", 0) == 0) port_ = line.substr(5);
        }
        // Zero is end of file. An empty but open pipe gives -1 because the descriptor is
        // non-blocking, and the loop goes on waiting.
        const bool closed = n == 0;
        if (!port_.empty() || closed || remainingMs(deadline) == 0) return;
        pollfd p{stdout_, POLLIN, 0};
        ::poll(&p, 1, remainingMs(deadline));
    }
}

// A zero timeout collects what has already been printed, such as the new path after a hang-up,
// without waiting. After stop() the last known path is returned.
std::string SimProcess::portPath() {
    if (stdout_ >= 0) readPortLines(0);
    return port_;
}

void SimProcess::connectControl() {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, so the zero from `addr{}` still ends the
    // path.
    std::strncpy(addr.sun_path, control_.c_str(), sizeof addr.sun_path - 1);
    if (socket_ < 0 || ::connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved before close(), which may overwrite errno.
        const std::string reason = std::strerror(errno);
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        throw error("cannot reach the control socket: " + reason);
    }
}

std::string SimProcess::command(const std::string& line) {
    if (!running()) throw error("the simulator is not running");
    if (socket_ < 0) connectControl();
    const std::string request = line + "\n";
    // MSG_NOSIGNAL turns a vanished peer into a failed send; otherwise SIGPIPE would kill the test
    // process.
    if (::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        throw error("the simulator is gone (send failed)");
    // One deadline covers the whole reply, however many pieces it arrives in.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    for (;;) {
        const size_t newline = replyBuffer_.find('\n');
        if (newline != std::string::npos) {
            std::string reply = replyBuffer_.substr(0, newline);
            // Bytes after the newline stay buffered for the next call.
            replyBuffer_.erase(0, newline + 1);
            return reply;
        }
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) throw error("no reply to '" + line + "'");
        char buf[512];
        const ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
        if (n <= 0) throw error("the simulator is gone (no reply to '" + line + "')");
        replyBuffer_.append(buf, static_cast<size_t>(n));
    }
}

// Can be called repeatedly: each handle is set to -1 once released, so later calls, including the
// destructor's, just return `status_`.
int SimProcess::stop() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (pid_ > 0) {
        // A child that could not be reaped gives -1 and leaves `status_` as it was.
        if (const int status = terminateChild(pid_, kStopTimeout); status >= 0) status_ = status;
        pid_ = -1;
    }
    // Closed only after the child has ended, so anything it prints while shutting down does not
    // hit a broken pipe.
    if (stdout_ >= 0) ::close(stdout_);
    stdout_ = -1;
    return status_;
}

}  // namespace krm5830::testing
