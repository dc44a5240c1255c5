// SPDX-License-Identifier: MIT
#include "frame.h"

namespace krm5830 {

namespace {
// Entry i is the checksum of the single byte i (a nibble-wide table).
constexpr uint8_t kCrcTable[16] = {0x00, 0x5A, 0xB4, 0xEE, 0x32, 0x68, 0x86, 0xDC,
                                   0x64, 0x3E, 0xD0, 0x8A, 0x56, 0x0C, 0xE2, 0xB8};

// Covers the three framing bytes and 0xF3, so none of them appears raw inside an escaped body.
bool needsEscape(uint8_t b) { return b >= 0xF0 && b <= 0xF3; }
}  // namespace

uint8_t crc8(const uint8_t* data, size_t len) {
    uint8_t r = 0;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t b = data[i];
        // High nibble first, then the low one; the top four bits of r pick the table entry as they
        // are shifted out. For the single byte 0x01, this step leaves 0 and the next gives 0x5A.
        r = static_cast<uint8_t>((r << 4) ^ kCrcTable[(r >> 4) ^ (b >> 4)]);
        r = static_cast<uint8_t>((r << 4) ^ kCrcTable[(r >> 4) ^ (b & 0x0F)]);
    }
    return r;
}

size_t encodeFrame(uint8_t group, uint8_t kind, uint8_t command, const uint8_t* data,
                   size_t dataLen, uint8_t* out) {
    uint8_t body[kMaxBody];
    size_t n = 0;
    body[n++] = group;
    body[n++] = kind;
    body[n++] = command;
    // Keeps one byte free for the checksum, so at most 252 data bytes go in.
    for (size_t i = 0; i < dataLen && n < kMaxBody - 1; ++i) body[n++] = data[i];
    body[n] = crc8(body, n);
    ++n;

    size_t pos = 0;
    out[pos++] = kStartByte;
    for (size_t i = 0; i < n; ++i) {
        if (needsEscape(body[i])) {
            out[pos++] = kEscapeByte;
            // 0xF1 is sent as 0xF0 0x01. The checksum is part of the body, so it is escaped as
            // well.
            out[pos++] = static_cast<uint8_t>(body[i] - kEscapeByte);
        } else {
            out[pos++] = body[i];
        }
    }
    out[pos++] = kEndByte;
    return pos;
}

int decodeFrame(const uint8_t* collected, size_t len, uint8_t* body, Frame& frame) {
    size_t bodyLen = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = collected[i];
        if (b == kEscapeByte) {
            // An escape byte must be followed by 0 to 3; the length test comes first so that a
            // trailing one reads nothing past the end.
            if (i + 1 >= len || collected[i + 1] > 0x03) return kDecodeMalformed;
            b = static_cast<uint8_t>(kEscapeByte + collected[++i]);
        }
        body[bodyLen++] = b;
    }
    // The last byte is checked against all bytes before it, ahead of the minimum length, so a
    // two-byte body with a wrong checksum counts as a bad checksum.
    if (bodyLen >= 2 && crc8(body, bodyLen - 1) != body[bodyLen - 1]) return kDecodeBadChecksum;
    if (bodyLen < 3) return kDecodeMalformed;

    frame.group = body[0];
    frame.kind = body[1];
    frame.command = body[2];
    frame.data = body + 3;
    frame.dataLen = bodyLen >= 4 ? bodyLen - 4 : 0;
    return kDecodeOk;
}

}  // namespace krm5830
