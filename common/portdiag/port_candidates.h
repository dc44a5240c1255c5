/* SPDX-License-Identifier: MIT */
// The device names the library tries at Connect, kept in step with it.
#pragma once

#include <string>
#include <vector>

namespace portdiag {

// Where krm5830d listens; a client reaches the MCU through it.
inline constexpr const char* kDaemonSocket = "/run/krm5830/krm5830.sock";

// Tried in order when KRM5830_PORT is not set.
std::vector<std::string> defaultPortCandidates();

// $KRM5830_PORT alone, or the defaults.
std::vector<std::string> portCandidates();

}  // namespace portdiag
