// SPDX-License-Identifier: MIT
#include "notify_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace krm5830::testing {

// Receives sd_notify datagrams on a Unix socket in a temporary directory and lets a test wait for
// particular messages. Both public waits go through receive(), the one place that reads the
// socket; it splits datagrams into lines and records them before testing the caller's condition
// again. Nothing arrives in the background: the recorded lines and statuses grow only while a wait
// is running.
NotifyListener::NotifyListener() {
    char templ[] = "/tmp/krm5830-notify-XXXXXX";
    if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
    path_ = dir_ + "/notify";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind the notify socket");
}

NotifyListener::~NotifyListener() {
    ::close(fd_);
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

// The condition is tested before the clock, so something already recorded succeeds even with a
// zero bound. A poll that times out or fails ends the wait with false.
bool NotifyListener::receive(const std::function<bool()>& until, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (until()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        std::istringstream lines(std::string(buffer, static_cast<size_t>(n)));
        for (std::string line; std::getline(lines, line);) {
            if (line == "READY=1") ready_ = true;
            // The 7 characters of "STATUS=" are cut off, so "STATUS=connected" is stored as
            // "connected".
            if (line.rfind("STATUS=", 0) == 0) statuses_.push_back(line.substr(7));
            lines_.push_back(line);
        }
    }
}

std::optional<std::string> NotifyListener::waitForStatus(const std::string& prefix, std::chrono::milliseconds bound) {
    std::optional<std::string> found;
    receive(
        [&] {
            // checked_ persists between calls, so each status is examined once. After "a", "b",
            // "a", waiting for "b" leaves the cursor at 2, and a later wait for "a" finds the
            // third entry, not the first.
            for (; checked_ < statuses_.size(); ++checked_) {
                if (statuses_[checked_].rfind(prefix, 0) == 0) {
                    found = statuses_[checked_++];
                    return true;
                }
            }
            return false;
        },
        bound);
    return found;
}

size_t NotifyListener::linesSeen(const std::string& line) const {
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
}

bool NotifyListener::waitForLine(const std::string& line, size_t count, std::chrono::milliseconds bound) {
    // Counts from the first message on and consumes nothing, unlike the status cursor.
    return receive([&] { return linesSeen(line) >= count; }, bound);
}

}  // namespace krm5830::testing
