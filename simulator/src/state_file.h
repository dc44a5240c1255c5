/* SPDX-License-Identifier: MIT */
// The saved settings ("flash"): one `name value` line per setting.
#pragma once

#include <string>

#include "mcu_state.h"

namespace krm5830::sim {

// Reads the settings saved in `path` into `state`. Returns an empty string on
// success, else what is wrong (the state is then left unchanged).
std::string loadSettings(const std::string& path, McuState& state);

// Writes the settings of `state` atomically: temporary file, fsync, rename.
// Returns an empty string on success, else the reason.
std::string saveSettings(const std::string& path, const McuState& state);

}  // namespace krm5830::sim
