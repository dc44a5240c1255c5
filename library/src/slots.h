/* SPDX-License-Identifier: MIT */
// ResponseSlots: one record per request export, keyed by (group, kind,
// command). The receiver stores a reply's data and signals; the waiting
// export copies it out. Which data counts a slot accepts is part of the key
// table, as the routing rule needs it before any export runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "event.h"

namespace krm5830 {

struct SlotKey {
    uint8_t group;
    uint8_t kind;
    uint8_t command;
    uint16_t minData;  // accepted data counts, inclusive
    uint16_t maxData;
};

inline constexpr size_t kSlotCount = 46;
// Longest reply data a slot keeps: the G-sensor read's leading byte plus 127 values.
inline constexpr size_t kSlotDataCapacity = 128;

extern const std::array<SlotKey, kSlotCount> kSlotKeys;

// Index into kSlotKeys, or -1 when no request export owns that key.
int findSlot(uint8_t group, uint8_t kind, uint8_t command);

struct SlotReply {
    // 1 when a reply of an accepted length arrived since the reset; a negative
    // result code when the request is known to have failed without a reply
    int status = 0;
    size_t count = 0;  // data bytes of that reply
    uint8_t data[kSlotDataCapacity] = {};
};

// A set's result: the acknowledgement byte, or 0 when it carried another count.
inline int acknowledgement(const SlotReply& reply) { return reply.status == 1 ? reply.data[0] : 0; }

class ResponseSlot {
public:
    void reset() {
        event_.resetAfter([this] { reply_.status = 0; });
    }
    // Receiver side: store the reply when its count is accepted, signal in any case.
    void complete(const SlotKey& key, const uint8_t* data, size_t count);
    // Receiver side: the request cannot be answered; the waiter returns `result`.
    void fail(int result) {
        event_.setAfter([&] { reply_.status = result; });
    }
    bool waitFor(std::chrono::milliseconds timeout) { return event_.waitFor(timeout); }
    // A consistent copy of what the receiver stored.
    SlotReply snapshot() {
        return event_.read([this] { return reply_; });
    }

private:
    Event event_{true};
    SlotReply reply_;
};

class SlotStore {
public:
    ResponseSlot* find(uint8_t group, uint8_t kind, uint8_t command) {
        const int i = findSlot(group, kind, command);
        return i < 0 ? nullptr : &slots_[static_cast<size_t>(i)];
    }
    // Hands a reply to its slot; false when no slot owns its key.
    bool deliver(uint8_t group, uint8_t kind, uint8_t command, const uint8_t* data, size_t count) {
        const int i = findSlot(group, kind, command);
        if (i < 0) return false;
        slots_[static_cast<size_t>(i)].complete(kSlotKeys[static_cast<size_t>(i)], data, count);
        return true;
    }

    size_t indexOf(const ResponseSlot* slot) const { return static_cast<size_t>(slot - slots_.data()); }

    void fail(uint8_t group, uint8_t kind, uint8_t command, int result) {
        if (ResponseSlot* slot = find(group, kind, command)) slot->fail(result);
    }
    // Every waiting request fails with `result` (an idle slot is reset before its next use).
    void failAll(int result) {
        for (ResponseSlot& slot : slots_) slot.fail(result);
    }

private:
    std::array<ResponseSlot, kSlotCount> slots_;
};

}  // namespace krm5830
