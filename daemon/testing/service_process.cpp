// SPDX-License-Identifier: MIT
#include "service_process.h"

#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace krm5830::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Generous: sanitizer builds on a busy machine start and stop slowly.
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(20);

std::runtime_error error(const std::string& what) { return std::runtime_error("ServiceProcess: " + what); }

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `what` must not be empty,
// because the search advances by its length.
size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

ServiceProcess::ServiceProcess(std::string device, std::vector<std::string> extraArgs)
    : ServiceProcess(std::move(device), std::move(extraArgs), Settings{}) {}

ServiceProcess::ServiceProcess(std::string device, std::vector<std::string> extraArgs, Settings settings)
    : settings_(std::move(settings)), device_(std::move(device)), extraArgs_(std::move(extraArgs)) {
    ownDir_ = settings_.dir.empty();
    if (ownDir_) {
        std::string pattern = "/tmp/krm5830d-test-XXXXXX";  // socket paths are short
        // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw error("cannot create a temporary directory");
        dir_ = pattern;
    } else {
        dir_ = settings_.dir;
    }
    // Only the path is built here; the subdirectory is left for the service to create.
    const std::string socketDir = settings_.socketSubdir.empty() ? dir_ : dir_ + "/" + settings_.socketSubdir;
    socket_ = socketDir + "/krm5830.sock";
    readOnlySocket_ = socketDir + "/krm5830-ro.sock";
    logPath_ = dir_ + "/krm5830d.log";
    start();
}

ServiceProcess::~ServiceProcess() {
    // The child must be gone before its directory is removed, or it could still be writing there.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    stop();
    std::error_code ignored;
    if (ownDir_) std::filesystem::remove_all(dir_, ignored);
}

void ServiceProcess::start() {
    std::vector<std::string> args = {KRM5830D_PATH, "--port", device_, "--socket", socket_,
                                     "--read-only-socket", readOnlySocket_};
    if (settings_.verbose) args.push_back("--verbose");
    args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
    // These pointers refer into args, so args must not change or go away before execv.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The log is appended to across restarts, so earlier runs' lines are counted first. With one
    // "MCU line up" from the first run, a restart waits for the second.
    const size_t upBefore = occurrences(log(), "MCU line up");

    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw error("fork failed");
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test
        // The death signal covers only a parent that dies after prctl. If it died before, the
        // parent pid has already changed and the child leaves by itself.
        if (::getppid() != parent) ::_exit(127);
        // O_CLOEXEC closes this descriptor at exec, while the copy dup2 puts on standard error
        // stays open.
        const int logFd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (logFd >= 0) ::dup2(logFd, STDERR_FILENO);
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("WATCHDOG_PID");
        ::unsetenv("WATCHDOG_USEC");
        if (!settings_.notifySocket.empty()) ::setenv("NOTIFY_SOCKET", settings_.notifySocket.c_str(), 1);
        if (settings_.watchdog.count() > 0)
            ::setenv("WATCHDOG_USEC", std::to_string(settings_.watchdog.count()).c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // Only the log is watched, so a child that exits early is reported when the start timeout
    // ends.
    if (!waitForLog("MCU line up", upBefore + 1, std::chrono::duration_cast<std::chrono::milliseconds>(kStartTimeout))) {
        // Stopping here reaps the child, since the destructor does not run when the constructor
        // throws.
        const int status = stop();
        throw error("krm5830d did not come up (status " + std::to_string(status) + "): " + log());
    }
}

// Gives an empty string while the file does not exist, as on the first start.
std::string ServiceProcess::log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log is checked before the deadline, so even a zero limit looks once.
bool ServiceProcess::waitForLog(const std::string& text, size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (occurrences(log(), text) < count) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int ServiceProcess::stop() {
    if (pid_ <= 0) return -1;
    const int status = krm5830::testing::terminateChild(pid_, kStopTimeout);
    // Forgetting the pid makes a second stop(), such as the destructor's, return -1 instead of
    // signalling a pid that may have been reused.
    pid_ = -1;
    return status;
}

void ServiceProcess::restart() {
    stop();
    start();
}

}  // namespace krm5830::testing
