/* SPDX-License-Identifier: MIT */
// The two ways to shut the host down: logind's PowerOff over D-Bus (so
// inhibitors and the normal shutdown path apply) or a configured command.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "seconds.h"

namespace krm5830power {

struct ActionResult {
    bool ok = false;
    std::string detail;
};

// org.freedesktop.login1.Manager.PowerOff(false) on the bus at `busAddress`,
// or on the system bus when it is empty (sd-bus honours DBUS_SYSTEM_BUS_ADDRESS);
// a call that takes longer than `timeout` fails, and so does one still
// waiting when `cancelFd` (if not -1) becomes readable.
ActionResult callLogindPowerOff(const std::string& busAddress, Seconds timeout, int cancelFd);

// Starts argv[0] (searched in PATH) with the rest as arguments, no shell, in
// a process group of its own, so that a timeout can end all it started; the
// process id, or why it could not start.
std::variant<pid_t, std::string> spawnActionCommand(const std::vector<std::string>& argv);

// How a command ended, from its wait status: ok when it exited 0.
ActionResult describeExit(const std::string& name, int status);

// Why `program` (a path, or a name searched in PATH as the spawn does) could
// not be run, or nothing when it can.
std::optional<std::string> programProblem(const std::string& program);

}  // namespace krm5830power
