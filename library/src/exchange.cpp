// SPDX-License-Identifier: MIT
#include "exchange.h"

namespace krm5830 {

int Exchanger::sendAndWait(uint8_t group, uint8_t kind, uint8_t command,
                           const RequestData& request, ResponseSlot& slot, size_t index) {
    Expired& expired = expired_[index];
    if (expired.due) awaitLateReply(slot, expired);
    slot.reset();  // wipes a reply that came after its request had given up
    uint8_t frame[kMaxFrame];
    const size_t len = encodeFrame(group, kind, command, request.bytes, request.len, frame);
    const uint32_t line = line_.load(std::memory_order_relaxed);
    if (!transport_.write(frame, len)) return KRM5830_E_WRITE;
    const std::chrono::milliseconds wait{wait_.load(std::memory_order_relaxed)};
    if (transport_.isOpen() && slot.waitFor(wait)) return KRM5830_OK;
    expired = {true, line, Clock::now() + wait};
    return KRM5830_E_TIMEOUT;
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
