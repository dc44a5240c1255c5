/* SPDX-License-Identifier: MIT */
// Faults injected into the next replies, armed from the control channel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace krm5830::sim {

enum class FaultKind : int { NoReply, BadCount, BadCrc, Noise, Delay, Ack, Duplicate, Count };

// What to do to one reply; every armed fault that applies contributes.
struct FaultPlan {
    bool drop = false;
    bool badCount = false;
    bool badCrc = false;
    bool noise = false;
    bool duplicate = false;
    long delayMs = 0;
    std::optional<uint8_t> ack;  // replaces the acknowledgement of a set
};

class Faults {
public:
    // Applies `kind` (with its parameter: delay in ms, or the ack value) to the
    // next `count` replies it concerns.
    void arm(FaultKind kind, long count, long param = 0);
    void clear();
    // Uses up one application of every armed fault that concerns this reply.
    FaultPlan take(bool isSetReply);

private:
    struct Armed {
        long remaining = 0;
        long param = 0;
    };
    std::array<Armed, static_cast<size_t>(FaultKind::Count)> armed_{};
};

}  // namespace krm5830::sim
