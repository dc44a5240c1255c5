/* SPDX-License-Identifier: MIT */
// The service manager's side of sd_notify for tests: a datagram socket that
// a child finds through NOTIFY_SOCKET, and the messages it sends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace krm5830::testing {

class NotifyListener {
public:
    NotifyListener();  // a socket in a fresh temporary directory
    ~NotifyListener();
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    const std::string& path() const { return path_; }

    // Waits for a STATUS= that starts with `prefix`; the whole status, or
    // nothing after `bound`. Earlier messages are kept in statuses().
    std::optional<std::string> waitForStatus(const std::string& prefix,
                                             std::chrono::milliseconds bound = std::chrono::seconds(30));
    const std::vector<std::string>& statuses() const { return statuses_; }
    bool sawReady() const { return ready_; }
    // Waits until `line` (WATCHDOG=1, say) has come `count` times in all;
    // whether it did within `bound`.
    bool waitForLine(const std::string& line, size_t count, std::chrono::milliseconds bound = std::chrono::seconds(30));
    size_t linesSeen(const std::string& line) const;

private:
    // Takes what arrives until `until` (when it returns true) or `bound`; whether it did.
    bool receive(const std::function<bool()>& until, std::chrono::milliseconds bound);

    std::string dir_;
    std::string path_;
    int fd_ = -1;
    bool ready_ = false;
    std::vector<std::string> statuses_;
    std::vector<std::string> lines_;  // every message's lines
    size_t checked_ = 0;
};

}  // namespace krm5830::testing
