/* SPDX-License-Identifier: MIT */
// Why the MCU's port cannot be opened, found out by looking at it.
#pragma once

#include <string>
#include <vector>

namespace portdiag {

// A sentence naming the device, the cause and the fix: absent; permission
// denied and the group to join; held by another program (with its name and
// pid when they can be seen); not a serial device; or, for a Unix socket,
// krm5830d not running, running without its line, or full.
std::string explainPortFailure(const std::vector<std::string>& candidates);

// The same for the ports Connect tries: $KRM5830_PORT, else the defaults
// (after krm5830d's socket when that exists).
std::string explainConnectFailure();

}  // namespace portdiag
