/* SPDX-License-Identifier: MIT */
// The session's link to the MCU and what it knows of the line: which port it
// opened (and whether that is krm5830d's read-only socket), whether the line
// is up, and why not. It learns the line's state from the requests it serves
// and, while the line is down, from its own attempts to get it back; a line
// that is up costs nothing while idle.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "codecs.h"
#include "session_requests.h"

namespace krm5830ctl {

class SessionLink {
public:
    // Opens the first port that opens ($KRM5830_PORT alone, or the library's
    // defaults), or krm5830d's read-only socket beside a full-access socket
    // that turns the user away. Never throws: a link that did not open is a
    // line that is down.
    SessionLink();
    ~SessionLink();
    SessionLink(const SessionLink&) = delete;
    SessionLink& operator=(const SessionLink&) = delete;

    Access access() const { return access_; }
    const std::string& port() const { return port_; }
    bool up() const { return up_; }

    // {"event": "line", "up": ..., "reason": ..., "cause": ...}
    Json lineEvent() const;

    // What a request's library result says about the line; true when the
    // state (or the reason it is down) changed.
    bool observe(std::optional<int> result);
    // While down: one more attempt to get the line back; true on a change.
    bool retry();
    // How long to wait before the next retry (0.1 s doubling up to 2 s).
    std::chrono::milliseconds retryDelay() const { return delay_; }

private:
    bool open();
    bool goDown(std::string reason, std::string cause);
    bool goUp();
    bool explainDown(int result);

    Access access_ = Access::Full;
    std::string port_;
    bool connected_ = false;
    bool up_ = false;
    bool service_ = false;      // port_ is krm5830d's socket
    bool serviceAway_ = false;  // the line is down because krm5830d is gone or not answering
    bool restarted_ = false;    // the line came up again with krm5830d back
    std::string reason_, cause_;
    int timeouts_ = 0;
    std::chrono::milliseconds delay_{100};
};

}  // namespace krm5830ctl
