/* SPDX-License-Identifier: MIT */
// Why the MCU's port cannot be opened, found out by looking at it.
#pragma once

#include <string>
#include <vector>

namespace portdiag {

// A diagnosis: the sentence, the path it is about and the errno value that
// names the cause best (ENOENT absent, EACCES permission, EBUSY held by
// another program, ENOTTY not a serial device, ECONNREFUSED krm5830d not
// running, ETIMEDOUT krm5830d not answering (stopped or hung), ENOLINK
// krm5830d without its line, EUSERS krm5830d full, else the error seen).
struct PortDiagnosis {
    std::string message;
    std::string path;
    int error = 0;
};

// A sentence naming the device, the cause and the fix: absent; permission
// denied and the group to join; held by another program (with its name and
// pid when they can be seen); not a serial device; or, for a Unix socket,
// krm5830d not running, not answering, running without its line, or full
// (naming the limit of the socket that is full).
std::string explainPortFailure(const std::vector<std::string>& candidates);
PortDiagnosis diagnosePortFailure(const std::vector<std::string>& candidates);

// The same for the ports Connect tries: $KRM5830_PORT, else the defaults
// (after krm5830d's socket when that exists).
std::string explainConnectFailure();
PortDiagnosis diagnoseConnectFailure();

}  // namespace portdiag
