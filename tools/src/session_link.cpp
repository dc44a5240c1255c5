// SPDX-License-Identifier: MIT
#include "session_link.h"

#include <krm5830.h>
#include <krm5830_extensions.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "mcu_link.h"
#include "port_candidates.h"
#include "result_words.h"

namespace krm5830ctl {

namespace {

// The name krm5830d's read-only socket has beside its full-access one.
constexpr const char* kReadOnlySocketName = "krm5830-ro.sock";
// Requests in a row without a reply that make the line count as down.
constexpr int kUnansweredForDown = 3;
constexpr std::chrono::milliseconds kFirstDelay{100}, kLongestDelay{2000};

bool isSocket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool isReadOnlySocket(const std::string& path) { return routeOf(path).kind == Route::Kind::ReadOnlyService; }

struct Explanation {
    int error = 0;
    std::string message;
};

// Why `port` (empty: the ports Connect tries) does not open, as krm5830ctl says it.
Explanation explain(const std::string& port) {
    char message[512] = {}, path[256] = {};
    const int error = KRM5830_ExplainPortFailure(port.empty() ? nullptr : port.c_str(), message, sizeof message, path,
                                                 sizeof path);
    return {error, message};
}

std::string errorName(int error) {
    if (error == 0) return {};
    const char* name = strerrorname_np(error);
    return name ? name : std::to_string(error);
}

}  // namespace

SessionLink::SessionLink() {
    if (open()) {
        goUp();
    } else {
        explainDown(KRM5830_E_PORT);
    }
}

SessionLink::~SessionLink() {
    if (connected_) Disconnect();
}

bool SessionLink::open() {
    for (const auto& candidate : portdiag::portCandidates()) {
        if (KRM5830_ConnectPort(candidate.c_str()) == KRM5830_OK) {
            port_ = candidate;
            service_ = isSocket(candidate);
            access_ = isReadOnlySocket(candidate) ? Access::ReadOnly : Access::Full;
            connected_ = true;
            usePort(port_);  // the library's messages name it, and a reconnect takes it again
            return true;
        }
        if (!isSocket(candidate) || explain(candidate).error != EACCES) continue;
        // Not in the full-access socket's group: the read-only one serves every user.
        const std::string readOnly = (std::filesystem::path(candidate).parent_path() / kReadOnlySocketName).string();
        if (readOnly == candidate || !isSocket(readOnly)) continue;
        access_ = Access::ReadOnly;
        if (KRM5830_ConnectPort(readOnly.c_str()) == KRM5830_OK) {
            port_ = readOnly;
            service_ = true;
            connected_ = true;
            usePort(port_);
            return true;
        }
    }
    return false;
}

Json SessionLink::lineEvent() const {
    Json event = {{"event", "line"}, {"up", up_}};
    if (up_ && restarted_) event["service"] = "restarted";
    if (!up_) {
        event["reason"] = reason_;
        event["cause"] = cause_.empty() ? Json(nullptr) : Json(cause_);
    }
    return event;
}

bool SessionLink::goUp() {
    timeouts_ = 0;
    delay_ = kFirstDelay;
    if (up_) return false;
    up_ = true;
    restarted_ = serviceAway_;
    serviceAway_ = false;
    reason_.clear();
    cause_.clear();
    return true;
}

bool SessionLink::goDown(std::string reason, std::string cause) {
    const bool changed = up_ || reason != reason_ || cause != cause_;
    up_ = false;
    // krm5830d gone (its socket removed or refusing) or not answering: when
    // the line comes back, it is a new krm5830d.
    if (service_ && (cause == "ENOENT" || cause == "ECONNREFUSED" || cause == "ETIMEDOUT")) serviceAway_ = true;
    reason_ = std::move(reason);
    cause_ = std::move(cause);
    return changed;
}

bool SessionLink::explainDown(int result) {
    const Explanation why = explain(connected_ ? port_ : std::string());
    if (why.error == 0 || why.message.empty()) return goDown(resultSentence(result, false, routeOf(port_)), {});
    return goDown(why.message, errorName(why.error));
}

bool SessionLink::observe(std::optional<int> result) {
    if (!result) return false;
    if (*result >= 0) return goUp();  // the MCU answered, whatever it said
    switch (*result) {
    case KRM5830_E_PORT:  // krm5830d closed the connection: open it again
        if (connected_) Disconnect();
        connected_ = false;
        return explainDown(*result);
    case KRM5830_E_WRITE:
        return explainDown(*result);
    case KRM5830_E_TIMEOUT:
        if (++timeouts_ < kUnansweredForDown) return false;
        return goDown(resultSentence(*result, false, routeOf(port_)), {});
    default:
        return false;
    }
}

bool SessionLink::retry() {
    delay_ = std::min(delay_ * 2, kLongestDelay);
    if (!connected_) {
        if (open()) return goUp();
        return explainDown(KRM5830_E_PORT);
    }
    int version = 0;
    const int result = GetMCUVersion(&version);
    if (result == KRM5830_OK) return goUp();
    if (result == KRM5830_E_TIMEOUT) return false;  // still silent: the reason stands
    return observe(result);
}

}  // namespace krm5830ctl
