/* SPDX-License-Identifier: MIT */
// The host's end of the simulator's line for tests: sends request frames and
// reads back whatever frames arrive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame_reader.h"
#include "wire.h"

namespace krm5830::sim::test {

struct Received {
    int status = 0;           // FrameReader result: kDecodeOk, kDecodeBadChecksum, ...
    Message message;          // valid when status is kDecodeOk
    size_t bytesBefore = 0;   // bytes skipped before the frame's start byte
};

class LineClient {
public:
    // Opens the line (raw, 115200 8N1). Throws std::runtime_error on failure.
    explicit LineClient(const std::string& path);
    // Takes over an open descriptor (for example a pseudo-terminal master).
    explicit LineClient(int fd);
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    void send(const Message& request);
    // The next frame that ends on the line, or nullopt when none comes in
    // time or the line hangs up.
    std::optional<Received> receive(int timeoutMs = 10000);
    // Sends and returns the next valid frame that answers the request (same
    // group, kind and command); other frames, such as alarms, are skipped.
    std::optional<Message> exchange(const Message& request);
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    FrameReader reader_;
    std::vector<uint8_t> span_;  // bytes since the last frame ended
    bool hungUp_ = false;
};

}  // namespace krm5830::sim::test
