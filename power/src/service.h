/* SPDX-License-Identifier: MIT */
// The running service: the MCU, a polling thread, the alarm callback and the
// stop signals feed the policy; its decisions are logged, reported to the
// service manager and carried out.
#pragma once

#include "service_settings.h"

namespace krm5830power {

// Exit status when the MCU cannot be reached at start.
inline constexpr int kMcuExit = 3;

// Runs until SIGTERM or SIGINT (or once, with settings.once); the exit status.
int runService(const ServiceSettings& settings);

}  // namespace krm5830power
