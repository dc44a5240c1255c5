/* SPDX-License-Identifier: MIT */
// Which programs hold a device open, found by walking /proc/*/fd.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace portdiag {

struct Holder {
    pid_t pid;
    std::string name;  // /proc/PID/comm
};

// Every other process with `path` open, as far as this user may see them;
// empty when none is visible (other users' processes are hidden from a
// non-root user).
std::vector<Holder> findHolders(const std::string& path);

// "krm5830ctl (pid 1234)", several joined with ", ".
std::string describeHolders(const std::vector<Holder>& holders);

}  // namespace portdiag
