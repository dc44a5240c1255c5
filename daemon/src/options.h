/* SPDX-License-Identifier: MIT */
// krm5830d's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace krm5830d {

struct Options {
    std::vector<std::string> devices;  // tried in order; the library's device names by default
    std::string socket = "/run/krm5830/krm5830.sock";
    std::string readOnlySocket = "/run/krm5830/krm5830-ro.sock";  // empty: none
    std::string group = "dialout";
    bool groupGiven = false;  // a named group that cannot be set is an error
    std::string readOnlyGroup;  // empty: left as created, mode 0666
    size_t maxClients = 64;          // full-access socket
    size_t maxReadOnlyClients = 64;  // read-only socket, counted apart
    bool verbose = false;
};

// The options, or nullopt with `exitCode` set (0 after --help, 2 on bad use;
// the message is already printed).
std::optional<Options> parseOptions(int argc, char** argv, int& exitCode);

}  // namespace krm5830d
