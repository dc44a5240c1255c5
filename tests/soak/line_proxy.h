/* SPDX-License-Identifier: MIT */
// A man-in-the-middle on the serial line: a pseudo-terminal of its own for the
// library, byte-for-byte forwarding to the simulator's line, and on request
// one flipped bit in the next chunk going either way (a noisy cable). It can
// also pass a hang-up of the simulator's line on to the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

namespace krm5830::soak {

class LineProxy {
public:
    enum class Direction { ToDevice, ToHost };

    // `devicePath`: the simulator's line (a link that follows its hang-ups).
    // `hostLink`: the link created for the library to open.
    LineProxy(std::string devicePath, std::string hostLink, uint32_t seed);
    ~LineProxy();
    LineProxy(const LineProxy&) = delete;
    LineProxy& operator=(const LineProxy&) = delete;

    const std::string& hostLink() const { return hostLink_; }
    // Flips one random bit in the next chunk forwarded in `direction`.
    void corruptNext(Direction direction);
    long corrupted() const { return corrupted_.load(); }
    // After the simulator hung up: reopen its new line and hang up on the
    // library too, with a fresh pseudo-terminal behind the same link.
    void followHangup();

private:
    void start();
    void stop();
    void openDevice();
    void openHost();
    void closeAll();
    void run();
    void forward(int from, int to, Direction direction);

    std::string devicePath_;
    std::string hostLink_;
    std::mt19937 random_;
    int device_ = -1;
    int hostMaster_ = -1;
    int hostHold_ = -1;  // keeps the host side "present" while the library reconnects
    int wake_ = -1;
    std::thread thread_;
    std::atomic<int> corruptPending_{0};  // bit per Direction
    std::atomic<long> corrupted_{0};
};

}  // namespace krm5830::soak
