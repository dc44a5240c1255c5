// SPDX-License-Identifier: MIT
#include "exchange.h"

#include <algorithm>

#include "service_frames.h"

namespace krm5830 {

int Exchanger::sendAndWait(uint8_t group, uint8_t kind, uint8_t command,
                           const RequestData& request, ResponseSlot& slot, size_t index) {
    const auto turn = Clock::now();
    const bool ids = transport_.takesIds();
    Expired& expired = expired_[index];
    if (expired.due) awaitLateReply(slot, expired);
    uint8_t frame[kMaxFrame];
    size_t len = 0;
    Ticket ticket;
    if (ids) {
        ticket.id = nextId();
        uint8_t envelope[kMaxBody - 4];
        envelope[0] = static_cast<uint8_t>(ticket.id);
        envelope[1] = static_cast<uint8_t>(ticket.id >> 8);
        envelope[2] = group;
        envelope[3] = kind;
        envelope[4] = command;
        std::copy_n(request.bytes, request.len, envelope + kIdBytes + 3);
        len = encodeFrame(kServiceGroup, kServiceIdKind, kIdRequest, envelope, kIdBytes + 3 + request.len, frame);
    } else {
        len = encodeFrame(group, kind, command, request.bytes, request.len, frame);
    }
    ticket.sent = written_.fetch_add(1) + 1;
    slot.reset(ticket);  // also wipes a reply that came after its request had given up
    const uint32_t line = line_.load(std::memory_order_relaxed);
    if (!transport_.write(frame, len)) return KRM5830_E_WRITE;
    const std::chrono::milliseconds wait{wait_.load(std::memory_order_relaxed)};
    // With ids the wait counts from the call's turn: the manual's bound.
    const auto left = ids ? std::chrono::ceil<std::chrono::milliseconds>(turn + wait - Clock::now()) : wait;
    if (transport_.isOpen() && slot.waitFor(std::max(left, std::chrono::milliseconds(0)))) return KRM5830_OK;
    if (!ids) expired = {true, line, Clock::now() + wait};
    return KRM5830_E_TIMEOUT;
}

uint16_t Exchanger::nextId() {
    if (++lastId_ == 0) ++lastId_;
    return lastId_;
}

// Waits out the late reply of the last request for this command: the slot's
// event, left unset by the expiry, is set when it comes. A line that is gone
// or was replaced since brings none.
void Exchanger::awaitLateReply(ResponseSlot& slot, Expired& expired) {
    expired.due = false;
    if (expired.line != line_.load(std::memory_order_relaxed) || !transport_.lineUp()) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(expired.until - Clock::now());
    if (left.count() > 0) (void)slot.waitFor(left);
}

}  // namespace krm5830
