// SPDX-License-Identifier: MIT
#include "utility_start.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "child_process.h"
#include "clock.h"
#include "pty_pair.h"

namespace bench {

namespace {

// Requests on the line until the System 1 page's reads are done: the three
// version reads of the main dialog, then the page's five stages.
constexpr long kStartRequests = 3 + 5;
constexpr int kStages = 5;
constexpr int kStageGapMs = 100;
constexpr int64_t kGiveUpNs = 20'000'000'000;

// Qt wants a private runtime directory; without one it complains on every start.
struct RuntimeDir {
    RuntimeDir() {
        if (mkdtemp(path) == nullptr) throw std::runtime_error("cannot make a runtime directory");
    }
    ~RuntimeDir() { rmdir(path); }
    char path[40] = "/tmp/krm5830-bench-runtime-XXXXXX";
};

// One line in, one line out, on the simulator's control socket.
class Control {
public:
    explicit Control(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        for (int i = 0; i < 500; ++i) {
            if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
            sleepUs(10'000);
        }
        throw std::runtime_error("cannot reach the simulator's control socket " + path);
    }
    ~Control() { close(fd_); }

    std::string ask(const std::string& line) {
        const std::string out = line + "\n";
        if (!writeAll(fd_, out.data(), out.size())) throw std::runtime_error("control socket closed");
        std::string reply;
        char c = 0;
        while (read(fd_, &c, 1) == 1 && c != '\n') reply += c;
        return reply;
    }

private:
    int fd_ = -1;
};

long framesSeen(Control& control) {
    const std::string reply = control.ask("frames");
    return reply.rfind("OK ", 0) == 0 ? std::strtol(reply.c_str() + 3, nullptr, 10) : -1;
}

// Start to the last start-sequence request, in ns; -1 when it never comes.
int64_t oneRun(const std::string& utility, const std::string& port, const std::string& runtimeDir,
              Control& control) {
    if (control.ask("reset").rfind("OK", 0) != 0) return -1;
    const int64_t start = nowNs();
    ChildProcess app({utility}, {"QT_QPA_PLATFORM=offscreen", "KRM5830_PORT=" + port, "XDG_RUNTIME_DIR=" + runtimeDir});
    // Asking costs the simulator a wake-up: seldom while the utility starts,
    // often only once the last stage is due within the page's stage gap.
    while (nowNs() - start < kGiveUpNs) {
        const long frames = framesSeen(control);
        if (frames >= kStartRequests) return nowNs() - start;
        sleepUs(frames == kStartRequests - 1 ? 200 : 5000);
    }
    return -1;
}

}  // namespace

UtilityStart measureUtilityStart(const std::string& utility, const std::string& simulator, int runs) {
    UtilityStart result;
    result.inheritedMs = (kStages - 1) * kStageGapMs;
    const std::string socketPath = "/tmp/krm5830-bench-" + std::to_string(getpid()) + ".ctl";
    ChildProcess sim({simulator, "--static", "--control", socketPath});
    const std::string line = sim.readLine(std::chrono::seconds(10));
    if (line.rfind("PORT ", 0) != 0) {
        result.error = "the simulator gave no PORT line";
        return result;
    }
    const std::string port = line.substr(5);
    Control control(socketPath);
    const RuntimeDir runtimeDir;
    // The first run pays for loading Qt from disk; it is not kept.
    for (int run = 0; run <= runs; ++run) {
        const int64_t ns = oneRun(utility, port, runtimeDir.path, control);
        if (ns < 0) {
            result.error = "the utility never finished the System 1 start sequence on the line";
            return result;
        }
        if (run > 0) result.total.add(ns);
    }
    return result;
}

}  // namespace bench
