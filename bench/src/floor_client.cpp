// SPDX-License-Identifier: MIT
#include "floor_client.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "frame.h"
#include "pty_pair.h"
#include "responder.h"

namespace bench {

// Makes one version request and reply at a time over a raw descriptor that stays open for the
// object's life. exchange() sends the prepared frame, then alternates poll() and read() until the
// end byte is the last one received; of the content it checks only the start byte.
FloorClient::FloorClient(const std::string& port) : fd_(openRawLine(port)) {
    if (fd_ < 0) throw std::runtime_error("floor: cannot open " + port);
}

FloorClient::~FloorClient() {
    if (fd_ >= 0) close(fd_);
}

bool FloorClient::exchange() {
    const VersionFrames& frames = versionFrames();
    if (!writeAll(fd_, frames.request, sizeof frames.request)) return false;
    // Until the end byte: it occurs nowhere else in a frame.
    uint8_t reply[64];
    size_t got = 0;
    while (got == 0 || reply[got - 1] != krm5830::kEndByte) {
        pollfd pfd{fd_, POLLIN, 0};
        // The 1000 ms apply to each wait, not to the whole reply.
        const int ready = poll(&pfd, 1, 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || got == sizeof reply) return false;
        const ssize_t n = read(fd_, reply + got, sizeof reply - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return reply[0] == krm5830::kStartByte;
}

}  // namespace bench
