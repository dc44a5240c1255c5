/* SPDX-License-Identifier: MIT */
// Exit statuses and the error that carries one up to main().
#pragma once

#include <stdexcept>
#include <string>

namespace krm5830ctl {

// Each class of failure has its own status so that scripts can react to it.
enum class ExitStatus : int {
    Ok = 0,
    Internal = 1,  // the library rejected something the tool let through
    Usage = 2,     // bad command line or value; nothing was sent
    Port = 3,      // the MCU's port cannot be opened
    NoReply = 4,   // the MCU did not answer (or the request could not be written)
    Refused = 5,   // the MCU answered but refused or sent a malformed reply
};

class CtlError : public std::runtime_error {
public:
    // `result`: the library's result code behind the failure, 0 when none.
    CtlError(ExitStatus status, const std::string& message, int result = 0)
        : std::runtime_error(message), status_(status), result_(result) {}
    ExitStatus status() const { return status_; }
    int result() const { return result_; }

private:
    ExitStatus status_;
    int result_;
};

inline int toInt(ExitStatus s) { return static_cast<int>(s); }

// Runs `f`, prefixing the message of any CtlError with `context` ("set gps: ").
template <typename F>
auto inContext(const std::string& context, F&& f) {
    try {
        return f();
    } catch (const CtlError& e) {
        throw CtlError(e.status(), context + e.what(), e.result());
    }
}

}  // namespace krm5830ctl
