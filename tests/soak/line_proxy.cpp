// SPDX-License-Identifier: MIT
#include "line_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace krm5830::soak {

namespace {

// Mask for `corruptPending_`: 1 for ToDevice, 2 for ToHost, so both directions can be pending at
// once, as 3.
int bit(LineProxy::Direction d) { return d == LineProxy::Direction::ToDevice ? 1 : 2; }

// Picks up errno as it stands, so build it straight after the call that failed.
std::system_error systemError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), "LineProxy: " + what);
}

// Raw mode stops the terminal from echoing, buffering by line or translating bytes, which would
// break byte-for-byte forwarding.
void makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        (void)tcsetattr(fd, TCSANOW, &tio);
    }
}

// Resetting to -1 makes a second close a no-op, so closeAll() can run again after a reopen that
// failed halfway.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

LineProxy::LineProxy(std::string devicePath, std::string hostLink, uint32_t seed)
    : devicePath_(std::move(devicePath)), hostLink_(std::move(hostLink)), random_(seed) {
    openDevice();
    openHost();
    start();
}

LineProxy::~LineProxy() {
    stop();
    closeAll();
    ::unlink(hostLink_.c_str());
}

// Atomic because the forwarding thread clears the bit. Two requests for one direction before a
// chunk passes merge into one flip.
void LineProxy::corruptNext(Direction direction) { corruptPending_.fetch_or(bit(direction)); }

// Once stop() has joined the thread, the descriptors can be replaced without a lock.
void LineProxy::followHangup() {
    stop();
    closeAll();
    openDevice();
    openHost();
    start();
}

void LineProxy::openDevice() {
    // The simulator points its link at the new line right after the hang-up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((device_ = ::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (std::chrono::steady_clock::now() > deadline) throw systemError("cannot open " + devicePath_);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    makeRaw(device_);
}

void LineProxy::openHost() {
    hostMaster_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (hostMaster_ < 0 || ::grantpt(hostMaster_) != 0 || ::unlockpt(hostMaster_) != 0)
        throw systemError("cannot create a pseudo-terminal");
    const char* slave = ::ptsname(hostMaster_);
    if (slave == nullptr) throw systemError("ptsname");
    // On Linux a master whose slave side nobody has open reports a hang-up; this descriptor
    // prevents that between the library's opens.
    hostHold_ = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (hostHold_ < 0) throw systemError("cannot open " + std::string(slave));
    makeRaw(hostHold_);
    // Swap the link in one step: the library never sees it missing.
    const std::string temp = hostLink_ + ".new";
    ::unlink(temp.c_str());
    if (::symlink(slave, temp.c_str()) != 0 || ::rename(temp.c_str(), hostLink_.c_str()) != 0)
        throw systemError("cannot link " + hostLink_);
}

void LineProxy::closeAll() {
    closeFd(device_);
    closeFd(hostHold_);
    closeFd(hostMaster_);  // the library's end of the line hangs up here
}

void LineProxy::start() {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw systemError("eventfd");
    // Started last, since run() reads the descriptors without locking.
    thread_ = std::thread(&LineProxy::run, this);
}

// Wakes poll() through the eventfd, joins, and only then closes the eventfd the thread was
// polling. Does nothing when no thread runs, as in the destructor after a failed followHangup().
void LineProxy::stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    closeFd(wake_);
}

void LineProxy::run() {
    for (;;) {
        pollfd fds[3] = {{wake_, POLLIN, 0}, {hostMaster_, POLLIN, 0}, {device_, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) forward(hostMaster_, device_, Direction::ToDevice);
        if (fds[2].revents & POLLIN) forward(device_, hostMaster_, Direction::ToHost);
        // A hang-up without data is only expected through followHangup(); wait for it.
        if ((fds[1].revents | fds[2].revents) & (POLLHUP | POLLERR))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LineProxy::forward(int from, int to, Direction direction) {
    uint8_t buffer[4096];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return;
    // Clears and tests the request in one atomic step. With 3 pending and direction ToHost, the
    // old value 3 & 2 is non-zero, so this chunk is corrupted and 1 stays pending for ToDevice.
    if (corruptPending_.fetch_and(~bit(direction)) & bit(direction)) {
        const auto index = std::uniform_int_distribution<ssize_t>(0, n - 1)(random_);
        buffer[index] ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(random_));
        ++corrupted_;
    }
    for (ssize_t done = 0; done < n;) {
        // May take only part of the chunk, so the loop goes on from `done`; a full line is given
        // up to 100 ms to drain before the next try.
        const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
        if (w > 0) {
            done += w;
        } else if (w < 0 && errno == EAGAIN) {
            pollfd p{to, POLLOUT, 0};
            (void)::poll(&p, 1, 100);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            return;  // the far side is gone: the bytes are lost, as on a cable
        }
    }
}

}  // namespace krm5830::soak
