// SPDX-License-Identifier: MIT
#include "pty_pair.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace bench {

namespace {
// Opens terminals in raw mode and writes whole buffers to descriptors. openPtyPair() sets the mode
// through the master, and openRawLine() sets it again on the path it opens. With VMIN 1 and VTIME
// 0, a blocking read returns as soon as one byte is there.
bool makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}
}  // namespace

PtyPair openPtyPair() {
    PtyPair pair;
    pair.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pair.master < 0 || grantpt(pair.master) != 0 || unlockpt(pair.master) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    // ptsname() may reuse its buffer on the next call, so the path is copied into the string.
    pair.slavePath = ptsname(pair.master);
    // The line discipline sits on the slave side: raw there, or the reply bytes get translated.
    if (!makeRaw(pair.master)) throw std::runtime_error("cannot make the pseudo-terminal raw");
    return pair;
}

int openRawLine(const std::string& path) {
    // O_NOCTTY keeps the line from becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!makeRaw(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // After a short write, say 5 of 8 bytes, the loop goes on with the remaining 3.
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace bench
