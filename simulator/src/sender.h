/* SPDX-License-Identifier: MIT */
// Outgoing bytes of the line: frames held back by a delay, and the bytes
// waiting for the line, sent at the paced rate when one is set.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace krm5830::sim {

class Sender {
public:
    using Clock = std::chrono::steady_clock;

    // paceBaud 0: as fast as the line takes the bytes.
    explicit Sender(long paceBaud);

    // Frames held back for a later time: at most this many at once.
    static constexpr size_t kMaxDelayed = 4096;

    // Queues `bytes` to go out at `due`. False when they were dropped instead:
    // too many delayed frames, or too many bytes the line has not taken.
    bool send(const std::vector<uint8_t>& bytes, Clock::time_point due);
    // Forgets everything not yet written (the far end has gone).
    void discard();
    // Writes what is due. False on a write error other than a full line.
    bool writeDue(int fd, Clock::time_point now);

    bool waitingForLine() const { return blocked_ && pending(); }
    std::optional<Clock::time_point> nextWake() const;
    size_t delayedCount() const { return delayed_.size(); }

private:
    bool pending() const { return sent_ < out_.size(); }
    void release(Clock::time_point now);

    // Ten bits per byte on an 8N1 line.
    Clock::duration byteTime_{};
    Clock::time_point lineFreeAt_{};
    std::multimap<Clock::time_point, std::vector<uint8_t>> delayed_;
    std::vector<uint8_t> out_;
    size_t sent_ = 0;
    bool blocked_ = false;
};

}  // namespace krm5830::sim
