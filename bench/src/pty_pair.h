/* SPDX-License-Identifier: MIT */
// A pseudo-terminal pair in raw mode: the master for the responder, the slave
// path for whoever plays the host.
#pragma once

#include <string>

namespace bench {

struct PtyPair {
    int master = -1;
    std::string slavePath;
};

// Throws std::runtime_error when no pseudo-terminal can be had.
PtyPair openPtyPair();

// Opens a slave (or any serial device) raw, as a host program would.
int openRawLine(const std::string& path);

// Writes all of `len` bytes; false on an error.
bool writeAll(int fd, const void* data, size_t len);

}  // namespace bench
