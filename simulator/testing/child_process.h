/* SPDX-License-Identifier: MIT */
// Ending a program a test started as a child process.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace krm5830::testing {

// SIGTERM, then waits up to `patience` before SIGKILL. Returns the exit
// status, 128 + the signal number, or -1 when the child could not be reaped.
int terminateChild(pid_t pid, std::chrono::milliseconds patience);

}  // namespace krm5830::testing
