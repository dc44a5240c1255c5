/* SPDX-License-Identifier: MIT */
#pragma once

#include <string>

namespace utility {

// The port the utility connects to: the one named with --port (or by a
// test), else the library's own choice ($KRM5830_PORT, then the defaults).
// Kept here rather than in the environment, which the library thread reads
// while it connects and which must not change under it.
void usePort(const std::string& path);
// The named port; empty when none was named.
std::string namedPort();

// Connect to the named port (plain Connect when none was named). Results as
// Connect's; called on the library thread.
int connectToMcu();
// Why connectToMcu failed, as krm5830ctl tells it.
std::string explainConnectFailure();

}  // namespace utility
