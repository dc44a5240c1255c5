// SPDX-License-Identifier: MIT
#include "line_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace krm5830::sim::test {

// Sends requests as encoded frames on a non-blocking descriptor and rebuilds incoming frames one
// byte at a time. Each byte goes both to reader_ and to span_, and the two keep their contents
// between calls, so a frame cut by a timeout is completed by a later receive(). exchange() is
// built on send() and receive() and drops whatever does not match its request. Opening by path
// also sets the terminal up and discards waiting bytes, while a descriptor passed in keeps its
// terminal settings; both are closed by the destructor.
LineClient::LineClient(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios t{};
    if (fd_ < 0 || ::tcgetattr(fd_, &t) != 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(fd_, TCSANOW, &t);
    ::tcflush(fd_, TCIOFLUSH);
}

LineClient::LineClient(int fd) : fd_(fd) { ::fcntl(fd_, F_SETFL, O_NONBLOCK); }

LineClient::~LineClient() {
    if (fd_ >= 0) ::close(fd_);
}

void LineClient::send(const Message& request) {
    const std::vector<uint8_t> frame = encode(request);
    // A partial write counts as a failure; the rest of the frame is not retried.
    if (::write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
        throw std::runtime_error("write to the line failed");
}

std::optional<Received> LineClient::receive(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint8_t b;
        // Reading single bytes leaves whatever follows a finished frame in the descriptor for the
        // next call.
        const ssize_t n = ::read(fd_, &b, 1);
        if (n == 1) {
            span_.push_back(b);
            const int status = reader_.push(b);
            if (status == FrameReader::kNeedMore) continue;
            Received r;
            r.status = status;
            // Searches from the back, so that the start byte nearest the frame's end counts. With
            // two noise bytes ahead it sits at index 2, which gives bytesBefore = 2.
            const auto start = std::find(span_.rbegin(), span_.rend(), kStartByte);
            r.bytesBefore = static_cast<size_t>(span_.rend() - start) - 1;
            if (status == kDecodeOk) {
                const Frame& f = reader_.frame();
                r.message = {f.group, f.kind, f.command, std::vector<uint8_t>(f.data, f.data + f.dataLen)};
            }
            span_.clear();
            return r;
        }
        // EAGAIN and EINTR only mean "nothing yet"; end of file or another error is taken as a
        // hang-up.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            hungUp_ = true;
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
        // If data is still waiting along with the hang-up, the loop goes on reading it first.
        if (p.revents & POLLHUP && !(p.revents & POLLIN)) {
            hungUp_ = true;
            return std::nullopt;
        }
    }
}

std::optional<Message> LineClient::exchange(const Message& request) {
    send(request);
    // The time limit starts afresh for each frame, so skipped frames lengthen the total wait.
    for (;;) {
        auto r = receive();
        if (!r) return std::nullopt;
        const Message& m = r->message;
        if (r->status == kDecodeOk && m.group == request.group && m.kind == request.kind && m.command == request.command)
            return m;
    }
}

}  // namespace krm5830::sim::test
