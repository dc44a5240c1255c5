// SPDX-License-Identifier: MIT
#include "mcu_link.h"

#include <krm5830.h>

#include <cstdlib>
#include <string>

#include "exit_status.h"
#include "port_candidates.h"

namespace krm5830ctl {

void usePort(const std::string& path) { ::setenv("KRM5830_PORT", path.c_str(), 1); }

namespace {

std::string portHint() {
    const auto ports = portdiag::portCandidates();
    if (ports.size() == 1) return "; is the MCU running, and is " + ports.front() + " its port?";
    return "; is the MCU running, and is it on " + ports.front() + " or " + ports.back() + "?";
}

[[noreturn]] void throwLinkError(int result, const std::string& function) {
    switch (result) {
    case KRM5830_E_TIMEOUT:
        throw CtlError(ExitStatus::NoReply, "no reply from the MCU within 1 s (" + function + ")" + portHint(), result);
    case KRM5830_E_WRITE:
        throw CtlError(ExitStatus::NoReply, "cannot write to the MCU's port (" + function + ")" + portHint(), result);
    case KRM5830_E_PORT:
        throw CtlError(ExitStatus::Port, "the MCU's port is not open (" + function + ")", result);
    default:
        throw CtlError(ExitStatus::Internal,
                       "the library rejected the arguments of " + function + " (result " + std::to_string(result) + ")");
    }
}

}  // namespace

void expectQuery(int result, const char* function) {
    if (result == KRM5830_OK) return;
    if (result == KRM5830_BAD_REPLY)
        throw CtlError(ExitStatus::Refused, std::string("the MCU's reply to ") + function + " had the wrong length",
                       result);
    throwLinkError(result, function);
}

void expectSet(int result, const char* function) {
    if (result == KRM5830_OK) return;
    if (result >= 0)
        throw CtlError(ExitStatus::Refused, std::string("refused by the MCU (") + function + " acknowledged " +
                                                std::to_string(result) + ", not 1)",
                       result);
    throwLinkError(result, function);
}

}  // namespace krm5830ctl
