/* SPDX-License-Identifier: MIT */
// Frame codec: CRC-8 (poly 0x5A), body escaping and the acceptance rules for a
// received frame. Pure functions over caller buffers; no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krm5830 {

inline constexpr uint8_t kStartByte = 0xF1;
inline constexpr uint8_t kEndByte = 0xF2;
inline constexpr uint8_t kEscapeByte = 0xF0;

// Most escaped bytes the reader collects between a start and an end byte.
inline constexpr size_t kMaxCollected = 1024;
// Longest body we ever send is 70 bytes; frames fit comfortably in this.
inline constexpr size_t kMaxBody = 256;
inline constexpr size_t kMaxFrame = 2 + 2 * kMaxBody;

enum DecodeResult : int {
    kDecodeOk = 1,
    kDecodeMalformed = -7,
    kDecodeBadChecksum = -8,
    kDecodeTooLong = -9,  // reported by the frame reader, not by decode()
};

enum Kind : uint8_t {
    kKindQuery = 2,
    kKindSet = 3,
    kKindEvent = 4,
};

uint8_t crc8(const uint8_t* data, size_t len);

// Writes start byte, escaped body with checksum, end byte. `out` must hold
// 2 + 2 * (dataLen + 4) bytes. Returns the frame length.
size_t encodeFrame(uint8_t group, uint8_t kind, uint8_t command, const uint8_t* data,
                   size_t dataLen, uint8_t* out);

// A decoded frame. `data` points into the storage passed to decodeFrame().
struct Frame {
    uint8_t group = 0;
    uint8_t kind = 0;
    uint8_t command = 0;
    const uint8_t* data = nullptr;
    size_t dataLen = 0;
};

// Decodes the escaped bytes collected between the delimiters (at most
// kMaxCollected). `body` must hold `len` bytes and receives the unescaped body;
// on success `frame` points into it. Returns kDecodeOk, kDecodeMalformed or
// kDecodeBadChecksum.
int decodeFrame(const uint8_t* collected, size_t len, uint8_t* body, Frame& frame);

}  // namespace krm5830
