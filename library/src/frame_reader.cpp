// SPDX-License-Identifier: MIT
#include "frame_reader.h"

namespace krm5830 {

// Switches between hunting and collecting on raw delimiter bytes, which escaping keeps out of a
// body. frame_ points into body_, so the next decode overwrites its data.
int FrameReader::push(uint8_t byte) {
    if (hunting_) {
        if (byte == kStartByte) {
            hunting_ = false;
            count_ = 0;
        }
        return kNeedMore;
    }
    if (byte == kStartByte) {
        count_ = 0;
        return kNeedMore;
    }
    if (byte == kEndByte) {
        hunting_ = true;
        return decodeFrame(collected_, count_, body_, frame_);
    }
    // Tested before storing, so the 1025th byte is never written.
    if (count_ == kMaxCollected) {
        hunting_ = true;
        return kDecodeTooLong;
    }
    collected_[count_++] = byte;
    return kNeedMore;
}

}  // namespace krm5830
