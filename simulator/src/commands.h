/* SPDX-License-Identifier: MIT */
// The MCU's command catalogue: one table entry per command number, holding its
// query handler, its set handler, or both.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mcu_state.h"

namespace krm5830::sim {

using Bytes = std::span<const uint8_t>;

struct Request {
    uint8_t group = 0;
    uint8_t kind = 0;
    uint8_t command = 0;
    Bytes data;
};

struct Command;
using QueryFn = std::vector<uint8_t> (*)(const Command&, const McuState&, Bytes request);
// Checks the request and applies it to `state`; false leaves the request refused.
using SetFn = bool (*)(const Command&, McuState& state, Bytes request);
using ByteRule = bool (*)(uint8_t value);

struct Command {
    uint8_t group;
    uint8_t number;
    Field field;         // first field the generic handlers read or write
    QueryFn query;       // nullptr: no query of this number
    SetFn set;           // nullptr: no set of this number
    ByteRule rule;       // accepted values of a one-byte set
    bool savesSettings;  // an accepted set stores the settings in flash
};

// The catalogue entry for a request, or nullptr when the MCU does not answer it.
const Command* findCommand(const Request& request);

struct SetOutcome {
    uint8_t ack = 0;
    bool saveRequested = false;
};

// Answers a query: the reply's data bytes.
std::vector<uint8_t> answerQuery(const Command& command, const McuState& state, Bytes data);

// Carries out a set. The acknowledgement is 1 for an accepted request, 0 for a
// refused one, or `forcedAck` when given; the state changes only when the
// request is valid and the acknowledgement sent is 1.
SetOutcome applySet(const Command& command, McuState& state, Bytes data,
                    std::optional<uint8_t> forcedAck);

}  // namespace krm5830::sim
