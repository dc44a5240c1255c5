// SPDX-License-Identifier: MIT
#include "exchange.h"

namespace krm5830 {

// Sends one request and blocks until its slot is signalled or the timeout passes; the slot must be
// reset beforehand, or an old reply could end the wait.
int Exchanger::sendAndWait(uint8_t group, uint8_t kind, uint8_t command,
                           const RequestData& request, ResponseSlot& slot) {
    uint8_t frame[kMaxFrame];
    const size_t len = encodeFrame(group, kind, command, request.bytes, request.len, frame);
    if (!transport_.write(frame, len)) return KRM5830_E_WRITE;
    if (!transport_.isOpen() || !slot.waitFor(timeout_)) return KRM5830_E_TIMEOUT;
    return KRM5830_OK;
}

}  // namespace krm5830
