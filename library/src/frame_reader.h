/* SPDX-License-Identifier: MIT */
// Byte-at-a-time frame reader: hunts for a start byte, collects up to the end
// byte and decodes. A second start byte restarts collection; more than
// kMaxCollected bytes drop the frame. Pure state machine, no I/O.
#pragma once

#include "frame.h"

namespace krm5830 {

class FrameReader {
public:
    enum Status : int {
        kNeedMore = 0,  // no frame ended with this byte
        // otherwise one of DecodeResult: kDecodeOk (frame valid until the next
        // push), kDecodeMalformed, kDecodeBadChecksum, kDecodeTooLong
    };

    int push(uint8_t byte);
    const Frame& frame() const { return frame_; }
    void reset() { hunting_ = true; count_ = 0; }
    bool inFrame() const { return !hunting_; }

private:
    bool hunting_ = true;
    size_t count_ = 0;
    uint8_t collected_[kMaxCollected];
    uint8_t body_[kMaxCollected];
    Frame frame_;
};

}  // namespace krm5830
