/* SPDX-License-Identifier: MIT */
// The service's listening sockets: the full-access one and the optional
// read-only one, either handed over by systemd or created here.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "options.h"

namespace krm5830d {

struct Listener {
    int fd = -1;
    bool readOnly = false;
    std::string path;  // set when created here: removed again at exit
    dev_t device = 0;  // the socket file made, so that a successor's is left alone
    ino_t inode = 0;
};

// Sockets passed by socket activation (named "full" and "read-only" in the
// unit; unnamed ones count in that order), else sockets bound at the paths of
// `options`. Throws std::runtime_error with a plain message.
std::vector<Listener> openListeners(const Options& options);
void closeListeners(std::vector<Listener>& listeners);

}  // namespace krm5830d
