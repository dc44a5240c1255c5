/* SPDX-License-Identifier: MIT */
// The tool's link to the MCU: one session per run.
#pragma once

#include "mcu_link.h"

namespace krm5830ctl {

// Connected for its lifetime; throws CtlError(Port) with the reason when the
// port cannot be opened.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

}  // namespace krm5830ctl
