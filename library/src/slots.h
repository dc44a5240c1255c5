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

// What a waiting request accepts: a reply carrying its id (0: no id, the
// plain keyed exchange) whose first byte came after the request went out.
// `sent` is the count of requests written, this one included.
struct Ticket {
    uint16_t id = 0;
    uint32_t sent = 0;
};

// What the receiver knows of a reply: the id it carried (0: none) and the
// count of requests written when its first byte came.
struct Stamp {
    uint16_t id = 0;
    uint32_t written = 0;
};

// A reply that began before its request went out answers an earlier one.
inline bool answers(const Stamp& stamp, const Ticket& ticket) {
    return stamp.id == ticket.id && static_cast<int32_t>(stamp.written - ticket.sent) >= 0;
}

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
    // Arms the slot for the request about to go out.
    void reset(Ticket ticket = {}) {
        event_.resetAfter([&] {
            reply_.status = 0;
            ticket_ = ticket;
        });
    }
    // Receiver side: a reply that answers the armed request is stored when its
    // count is accepted and signals in any case; any other is dropped.
    void complete(const SlotKey& key, const uint8_t* data, size_t count, Stamp stamp = {});
    // Receiver side: the request cannot be answered; the waiter returns `result`.
    void fail(int result) {
        event_.setAfter([&] { reply_.status = result; });
    }
    // As fail(), only when the armed request has that id (0: a plain one).
    void failIf(uint16_t id, int result) {
        bool armed = false;
        event_.setIf([&] {
            armed = ticket_.id == id;
            if (armed) reply_.status = result;
            return armed;
        });
    }
    bool waitFor(std::chrono::milliseconds timeout) { return event_.waitFor(timeout); }
    // A consistent copy of what the receiver stored.
    SlotReply snapshot() {
        return event_.read([this] { return reply_; });
    }

private:
    Event event_{true};
    SlotReply reply_;
    Ticket ticket_;
};

class SlotStore {
public:
    ResponseSlot* find(uint8_t group, uint8_t kind, uint8_t command) {
        const int i = findSlot(group, kind, command);
        return i < 0 ? nullptr : &slots_[static_cast<size_t>(i)];
    }
    // Hands a reply to its slot; false when no slot owns its key.
    bool deliver(uint8_t group, uint8_t kind, uint8_t command, const uint8_t* data, size_t count,
                 Stamp stamp = {}) {
        const int i = findSlot(group, kind, command);
        if (i < 0) return false;
        slots_[static_cast<size_t>(i)].complete(kSlotKeys[static_cast<size_t>(i)], data, count, stamp);
        return true;
    }

    size_t indexOf(const ResponseSlot* slot) const { return static_cast<size_t>(slot - slots_.data()); }

    // A plain request's notice: only a slot armed without an id takes it.
    void fail(uint8_t group, uint8_t kind, uint8_t command, int result) {
        if (ResponseSlot* slot = find(group, kind, command)) slot->failIf(0, result);
    }
    // The notice for the request with that id.
    void failId(uint16_t id, int result) {
        if (id == 0) return;
        for (ResponseSlot& slot : slots_) slot.failIf(id, result);
    }
    // Every waiting request fails with `result` (an idle slot is reset before its next use).
    void failAll(int result) {
        for (ResponseSlot& slot : slots_) slot.fail(result);
    }

private:
    std::array<ResponseSlot, kSlotCount> slots_;
};

}  // namespace krm5830
