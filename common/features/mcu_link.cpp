// SPDX-License-Identifier: MIT
#include "mcu_link.h"

#include <krm5830.h>

#include <cstdlib>
#include <string>

#include "exit_status.h"
#include "result_words.h"

namespace krm5830ctl {

// Selects the library's port through the environment, replacing a value already set, and turns
// failed library results into CtlError with an exit status and a message.
void usePort(const std::string& path) { ::setenv("KRM5830_PORT", path.c_str(), 1); }

namespace {

ExitStatus statusOf(int result) {
    switch (result) {
    case KRM5830_E_TIMEOUT:
    case KRM5830_E_WRITE:
        return ExitStatus::NoReply;
    case KRM5830_E_PORT:
        return ExitStatus::Port;
    default:
        return result >= 0 ? ExitStatus::Refused : ExitStatus::Internal;
    }
}

void expect(int result, const char* function, bool isSet) {
    if (result == KRM5830_OK) return;
    // The empty name makes routeOf consult KRM5830_PORT, so the message names the port that
    // usePort chose.
    throw CtlError(statusOf(result), describeResult(result, function, isSet, routeOf(std::string())), result);
}

}  // namespace

void expectQuery(int result, const char* function) { expect(result, function, false); }
void expectSet(int result, const char* function) { expect(result, function, true); }

}  // namespace krm5830ctl
