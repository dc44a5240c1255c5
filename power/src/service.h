/* SPDX-License-Identifier: MIT */
// The running service: the MCU, a polling thread, the alarm callback and the
// stop signals feed the policy; its decisions are logged, reported to the
// service manager and carried out.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "service_settings.h"

namespace krm5830power {

// Exit status when the MCU cannot be reached at start.
inline constexpr int kMcuExit = 3;

// Fills fresh settings from the configuration as it is now; the error, if any.
using Reread = std::function<std::optional<std::string>(ServiceSettings&)>;

// Runs until SIGTERM or SIGINT (or once, with settings.once), reloading on
// SIGHUP through `reread`; the exit status.
int runService(ServiceSettings settings, const Reread& reread);

}  // namespace krm5830power
