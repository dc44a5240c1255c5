/* SPDX-License-Identifier: MIT */
// Turns replies and events into wire bytes, with the corruptions a fault plan asks for.
#pragma once

#include <cstdint>
#include <vector>

#include "faults.h"

namespace krm5830::sim {

struct Message {
    uint8_t group = 0;
    uint8_t kind = 0;
    uint8_t command = 0;
    std::vector<uint8_t> data;

    bool operator==(const Message&) const = default;
};

std::vector<uint8_t> encode(const Message& message);

// The reply as sent under `plan` (drop and delay are the sender's business).
// A wrong count cuts a variable-length reply (at least two bytes accepted) to
// one byte and lengthens any other by one.
std::vector<uint8_t> encodeReply(Message reply, const FaultPlan& plan, bool variableLength);

}  // namespace krm5830::sim
