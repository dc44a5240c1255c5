/* SPDX-License-Identifier: MIT */
// Checks shared by the codec targets: an accepted frame must survive the
// encoder and come back unchanged through the decoder.
#pragma once

#include <cstring>

#include "frame.h"
#include "fuzz_check.h"

namespace krm5830::fuzz {

inline bool sameFrame(const Frame& a, const Frame& b) {
    return a.group == b.group && a.kind == b.kind && a.command == b.command &&
           a.dataLen == b.dataLen &&
           (a.dataLen == 0 || std::memcmp(a.data, b.data, a.dataLen) == 0);
}

// Escaped bytes between the delimiters: no bare delimiter, every escape byte
// followed by its code.
inline void checkWireBody(const uint8_t* wire, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        FUZZ_CHECK(wire[i] != kStartByte && wire[i] != kEndByte);
        if (wire[i] == kEscapeByte) {
            FUZZ_CHECK(i + 1 < len && wire[i + 1] <= 0x03);
            ++i;
        }
    }
}

// Longest data the encoder takes: it builds the body in a kMaxBody buffer.
inline constexpr size_t kMaxEncodableData = kMaxBody - 4;

inline void checkRoundTrip(const Frame& frame) {
    if (frame.dataLen > kMaxEncodableData) return;
    uint8_t wire[kMaxFrame];
    const size_t n = encodeFrame(frame.group, frame.kind, frame.command, frame.data,
                                 frame.dataLen, wire);
    FUZZ_CHECK(n >= 6 && n <= 2 + 2 * (frame.dataLen + 4));
    FUZZ_CHECK(wire[0] == kStartByte && wire[n - 1] == kEndByte);
    checkWireBody(wire + 1, n - 2);

    uint8_t body[kMaxFrame];
    Frame again;
    FUZZ_CHECK(decodeFrame(wire + 1, n - 2, body, again) == kDecodeOk);
    FUZZ_CHECK(sameFrame(frame, again));
}

}  // namespace krm5830::fuzz
