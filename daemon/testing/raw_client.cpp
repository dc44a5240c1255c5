// SPDX-License-Identifier: MIT
#include "raw_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace krm5830::testing {

using Clock = std::chrono::steady_clock;

// Only the length encodeFrame returns is copied, so no unused tail of the buffer is sent.
Bytes encode(uint8_t group, uint8_t kind, uint8_t command, const Bytes& data) {
    uint8_t wire[krm5830::kMaxFrame];
    return Bytes(wire, wire + krm5830::encodeFrame(group, kind, command, data.data(), data.size(), wire));
}

RawClient::RawClient(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed, so leaving the last byte alone keeps the path terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A constructor that throws never reaches the destructor, so the descriptor is closed
        // here.
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("cannot connect to " + socketPath);
    }
    // A service that stops reading must fail a test, not hang it.
    const timeval sendLimit{5, 0};
    (void)setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
}

RawClient::~RawClient() { close(fd_); }

// A partial send counts as failure too. MSG_NOSIGNAL turns a closed peer into an error return
// instead of a SIGPIPE that would end the test.
bool RawClient::send(const Bytes& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void RawClient::shutdownSending() { ::shutdown(fd_, SHUT_WR); }

// Overwrites the buffer from its start, so call it only when used_ has reached have_.
bool RawClient::fill(Clock::time_point deadline) {
    if (closed_) return false;
    // Rounded up: a wait shorter than a millisecond still looks once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return false;
    const ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
    if (n <= 0) {
        closed_ = true;
        return false;
    }
    have_ = static_cast<size_t>(n);
    used_ = 0;
    return true;
}

Bytes RawClient::nextFrame(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        // One read may hold several frames: the bytes after the first stay for the next call, and
        // a frame split between reads continues in reader_. Buffered frames are still returned
        // after a close, as only fill() checks closed_.
        while (used_ < have_) {
            if (reader_.push(buffer_[used_++]) != krm5830::kDecodeOk) continue;
            const auto& f = reader_.frame();
            Bytes body{f.group, f.kind, f.command};
            body.insert(body.end(), f.data, f.data + f.dataLen);
            return body;
        }
        if (!fill(deadline)) return {};
    }
}

Bytes RawClient::greeting(std::chrono::milliseconds wait) {
    // The service's group, kind 1: command 4 is the version, command 1 the line state.
    Bytes first = nextFrame(wait);
    if (first.size() == 4 && first[0] == 0x7E && first[1] == 1 && first[2] == 4) {
        version_ = first[3];
        // The second frame gets the full wait again, so a 5 s wait can last nearly 10 s.
        return nextFrame(wait);
    }
    return first;
}

// Bytes read here bypass reader_ and are lost to nextFrame(). Polling in 50 ms slices can overrun
// the deadline by about one slice.
bool RawClient::closedWithin(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (!closed_ && Clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        uint8_t buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) closed_ = true;
    }
    return closed_;
}

}  // namespace krm5830::testing
