/* SPDX-License-Identifier: MIT */
// A client speaking frames to the service's socket by hand, for what the
// library never does: garbage, not reading, many connections from one process
// (tests and the benchmark's many-client figures).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_reader.h"

namespace krm5830::testing {

using Bytes = std::vector<uint8_t>;

Bytes encode(uint8_t group, uint8_t kind, uint8_t command, const Bytes& data = {});

class RawClient {
public:
    explicit RawClient(const std::string& socketPath);  // throws when it cannot connect
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // false once the service has closed the connection, or has taken
    // nothing for 5 s
    bool send(const Bytes& bytes);
    // Shuts down the sending side only, as `nc -N` does after its input.
    void shutdownSending();
    // The next whole frame's (group, kind, command, data...) body; empty on
    // timeout or close.
    Bytes nextFrame(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // The line-state greeting's body after the version notice the service
    // sends first (noted in versionSeen()); empty on timeout or close.
    Bytes greeting(std::chrono::milliseconds wait = std::chrono::seconds(5));
    // The protocol version the service announced before its greeting; 0: none.
    uint8_t versionSeen() const { return version_; }
    // True when the service closes the connection within `wait` (frames before it are skipped).
    bool closedWithin(std::chrono::milliseconds wait);

private:
    // Fills the buffer; false on timeout or close.
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool closed_ = false;
    uint8_t version_ = 0;
    uint8_t buffer_[4096];
    size_t have_ = 0;
    size_t used_ = 0;
    krm5830::FrameReader reader_;
};

}  // namespace krm5830::testing
