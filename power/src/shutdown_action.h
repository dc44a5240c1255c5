/* SPDX-License-Identifier: MIT */
// The two ways to shut the host down: logind's PowerOff over D-Bus (so
// inhibitors and the normal shutdown path apply) or a configured command.
#pragma once

#include <string>
#include <vector>

namespace krm5830power {

struct ActionResult {
    bool ok = false;
    std::string detail;
};

// org.freedesktop.login1.Manager.PowerOff(false) on the bus at `busAddress`,
// or on the system bus when it is empty (sd-bus honours DBUS_SYSTEM_BUS_ADDRESS).
ActionResult callLogindPowerOff(const std::string& busAddress);

// Runs argv[0] (searched in PATH) with the rest as arguments, no shell, and
// waits for it; ok when it exits 0.
ActionResult runActionCommand(const std::vector<std::string>& argv);

}  // namespace krm5830power
