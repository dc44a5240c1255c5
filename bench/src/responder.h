/* SPDX-License-Identifier: MIT */
// The minimal fast far end of the line: one child process on the master sides
// of a few pseudo-terminals that answers each request as soon as it is whole,
// with no model behind it, so that what is measured is the host side's own
// cost. One process serves every line, so every series meets the same
// responder, wherever the scheduler put it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Protocol {
    Raw,     // 6 bytes in, a fixed 7-byte reply out
    Krm,     // the MCU's frames: every catalogue query and set answered
    Modbus,  // Modbus RTU: read of one holding register (8 bytes in, 7 out)
};

// The GetMCUVersion request and a reply to it, as the wire carries them.
struct VersionFrames {
    uint8_t request[6];
    uint8_t reply[7];
};
const VersionFrames& versionFrames();

class Responder {
public:
    // Forks the responder with one line per protocol; call before the
    // process starts threads.
    explicit Responder(const std::vector<Protocol>& lines);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Slave path of the `nth` line serving `protocol`; throws when there is none.
    const std::string& port(Protocol protocol, size_t nth = 0) const;
    // Has the responder write one alarm frame carrying `value` on the first Krm line.
    void sendAlarm(uint8_t value);
    // When the responder began writing the last alarm frame (monotonic ns).
    int64_t alarmWrittenAt() const { return shared_->alarmWrittenAt.load(std::memory_order_acquire); }

private:
    struct Shared {
        std::atomic<int64_t> alarmWrittenAt{0};
    };

    pid_t pid_ = -1;
    int trigger_ = -1;
    std::vector<std::pair<Protocol, std::string>> ports_;
    Shared* shared_ = nullptr;
};

}  // namespace bench
