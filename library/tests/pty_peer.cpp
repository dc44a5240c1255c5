// SPDX-License-Identifier: MIT
#include "pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "frame.h"

namespace krm5830::test {

// Acts as the device end of a pseudo-terminal: it publishes the slave's path in the port variable,
// cuts what the library writes into whole frames and writes replies back. Bytes that were read but
// not yet handed out stay in one buffer, which both the frame search and the silence check
// consult. The exchange helper fixes the order of a conversation: start the call on another
// thread, wait for its request, and only then reply.
PtyPeer::PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    slavePath_ = ptsname(master_);
    setenv("KRM5830_PORT", slavePath_.c_str(), 1);
}

PtyPeer::~PtyPeer() {
    if (master_ >= 0) close(master_);
}

void PtyPeer::hangUp() {
    if (master_ >= 0) close(master_);
    // Keeps the destructor from closing the descriptor again. Since poll ignores negative
    // descriptors, a later wait for a request just runs out.
    master_ = -1;
}

Bytes PtyPeer::nextRequest(std::chrono::milliseconds wait) {
    // The end time is fixed once, so bytes that trickle in do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // A whole frame already buffered?
        for (size_t start = 0; start < pending_.size(); ++start) {
            if (pending_[start] != kStartByte) continue;
            for (size_t end = start + 1; end < pending_.size(); ++end) {
                if (pending_[end] != kEndByte) continue;
                Bytes out(pending_.begin() + static_cast<long>(start), pending_.begin() + static_cast<long>(end) + 1);
                // Noise ahead of the frame goes with it, while later bytes stay: from 00 F1 05 F2
                // F1 the caller gets F1 05 F2 and the last F1 remains.
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(end) + 1);
                return out;
            }
            // If the first start byte has no end byte after it, no later one has either, so more
            // input is needed.
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd pfd{master_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline decides.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        uint8_t buf[512];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) pending_.insert(pending_.end(), buf, buf + n);
    }
}

bool PtyPeer::silentFor(std::chrono::milliseconds wait) {
    if (!pending_.empty()) return false;
    pollfd pfd{master_, POLLIN, 0};
    // Only a full timeout counts as silence; an error or a hang-up gives false.
    return poll(&pfd, 1, static_cast<int>(wait.count())) == 0;
}

void PtyPeer::send(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("peer write failed");
        done += static_cast<size_t>(n);
    }
}

Bytes frame(uint8_t group, uint8_t kind, uint8_t command, const Bytes& data) {
    uint8_t out[kMaxFrame];
    const size_t n = encodeFrame(group, kind, command, data.data(), data.size(), out);
    return Bytes(out, out + n);
}

int exchange(PtyPeer& peer, const std::function<int()>& call, const Bytes& reply, Bytes* request) {
    auto result = std::async(std::launch::async, call);
    Bytes got = peer.nextRequest();
    if (request != nullptr) *request = got;
    // If no request came, no reply is sent and the call is left to end by itself.
    if (!got.empty() && !reply.empty()) peer.send(reply);
    return result.get();
}

std::string hex(const Bytes& bytes) {
    std::string s;
    // Room for a space, two digits and the terminator.
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, s.empty() ? "%02X" : " %02X", v);
        s += b;
    }
    return s;
}

}  // namespace krm5830::test
