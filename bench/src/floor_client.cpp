#include "floor_client.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pty_pair.h"
#include "responder.h"

namespace bench {

FloorClient::FloorClient(const std::string& port) : fd_(openRawLine(port)) {
    if (fd_ < 0) throw std::runtime_error("floor: cannot open " + port);
}

FloorClient::~FloorClient() {
    if (fd_ >= 0) close(fd_);
}

bool FloorClient::exchange() {
    const VersionFrames& frames = versionFrames();
    if (!writeAll(fd_, frames.request, sizeof frames.request)) return false;
    uint8_t reply[sizeof frames.reply];
    size_t got = 0;
    while (got < sizeof reply) {
        pollfd pfd{fd_, POLLIN, 0};
        const int ready = poll(&pfd, 1, 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = read(fd_, reply + got, sizeof reply - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return std::memcmp(reply, frames.reply, sizeof reply) == 0;
}

}  // namespace bench
