// The minimal fast far end of the line: a child process on the master side of
// a pseudo-terminal that answers each request as soon as it is whole, with no
// model behind it, so that what is measured is the host side's own cost.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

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
    // Forks the responder; call before the process starts threads.
    explicit Responder(Protocol protocol);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    const std::string& port() const { return port_; }
    // Has the responder write one alarm frame carrying `value` (Krm only).
    void sendAlarm(uint8_t value);
    // When the responder began writing the last alarm frame (monotonic ns).
    int64_t alarmWrittenAt() const { return shared_->alarmWrittenAt.load(std::memory_order_acquire); }

private:
    struct Shared {
        std::atomic<int64_t> alarmWrittenAt{0};
    };

    pid_t pid_ = -1;
    int trigger_ = -1;
    std::string port_;
    Shared* shared_ = nullptr;
};

}  // namespace bench
