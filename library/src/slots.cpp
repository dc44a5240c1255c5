// SPDX-License-Identifier: MIT
#include "slots.h"

#include <algorithm>

namespace krm5830 {

namespace {
constexpr SlotKey query(uint8_t command, uint8_t count) { return {0, 2, command, count, count}; }
constexpr SlotKey set(uint8_t command) { return {0, 3, command, 1, 1}; }
}  // namespace

const std::array<SlotKey, kSlotCount> kSlotKeys = {{
    // Queries: identity and power input
    query(1, 1), query(2, 1), query(3, 1), query(4, 1), query(10, 1), query(11, 2), query(16, 1),
    // Queries: power management
    query(17, 1), query(18, 1), query(19, 3), query(27, 1), query(28, 2), query(32, 1),
    // Queries: modules, radios, SIM; the slot-mode query is the one group-5 command
    query(21, 1), query(22, 1), query(23, 1), query(24, 1), query(25, 1), query(45, 1),
    {5, 2, 49, 1, 1},
    // Queries: I/O
    query(47, 1), query(48, 1), query(51, 1), query(54, 1), query(55, 1),
    // G-sensor read: a leading byte and at least one register value
    {0, 2, 35, 2, 1020},
    // Sets: every acknowledgement carries exactly one byte
    set(8), set(9), set(17), set(18), set(19), set(21), set(22), set(23), set(24), set(25),
    set(27), set(28), set(29), set(32), set(35), set(45), set(47), set(51), set(54), set(55),
}};

int findSlot(uint8_t group, uint8_t kind, uint8_t command) {
    const auto it = std::find_if(kSlotKeys.begin(), kSlotKeys.end(), [&](const SlotKey& k) {
        return k.group == group && k.kind == kind && k.command == command;
    });
    return it == kSlotKeys.end() ? -1 : static_cast<int>(it - kSlotKeys.begin());
}

void ResponseSlot::complete(const SlotKey& key, const uint8_t* data, size_t count, Stamp stamp) {
    event_.setIf([&] {
        if (!answers(stamp, ticket_)) return false;
        if (count < key.minData || count > key.maxData) return true;
        reply_.status = 1;
        reply_.count = count;
        std::copy_n(data, std::min(count, kSlotDataCapacity), reply_.data);
        return true;
    });
}

}  // namespace krm5830
