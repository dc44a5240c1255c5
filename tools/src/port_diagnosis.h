/* SPDX-License-Identifier: MIT */
// Why a serial device cannot be opened, found out by looking at it.
#pragma once

#include <string>
#include <vector>

namespace krm5830ctl {

// A sentence naming the device, the cause (absent, permission, busy, not a
// serial device) and the fix.
std::string explainPortFailure(const std::vector<std::string>& candidates);

}  // namespace krm5830ctl
