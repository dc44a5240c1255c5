/* SPDX-License-Identifier: MIT */
// The far end of a real pseudo-terminal, standing in for the MCU: tests read
// the exact request bytes the library writes and play back replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace krm5830::test {

using Bytes = std::vector<uint8_t>;

class PtyPeer {
public:
    PtyPeer();  // opens the master and points KRM5830_PORT at the slave
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    // Next whole request frame (start to end byte) as written; empty when none
    // arrives in `wait`.
    Bytes nextRequest(std::chrono::milliseconds wait = std::chrono::seconds(3));
    // True when nothing at all arrives during `wait`.
    bool silentFor(std::chrono::milliseconds wait);
    void send(const Bytes& bytes);
    void hangUp();  // closes the master: the library sees the device vanish

private:
    int master_ = -1;
    std::string slavePath_;
    Bytes pending_;
};

// A reply or any frame, encoded by the codec.
Bytes frame(uint8_t group, uint8_t kind, uint8_t command, const Bytes& data = {});

// Runs `call` on another thread, answers its request with `reply` (unless
// empty) and returns the call's result; `request` receives what was written.
int exchange(PtyPeer& peer, const std::function<int()>& call, const Bytes& reply, Bytes* request = nullptr);

std::string hex(const Bytes& bytes);

}  // namespace krm5830::test
