// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frame.h"

using namespace krm5830;
using Bytes = std::vector<uint8_t>;

namespace {

// Checks the checksum, the encoder and the decoder of the serial frames against fixed examples,
// against exhaustive or random input, and against each other. `bitwiseCrc` computes the checksum
// one bit at a time, starting from 0 with the constant 0x5A, as an independent reference for the
// library's `crc8`. `encode` returns a whole frame with its delimiters, whereas `decodeFrame`
// takes only the bytes between them, so the round trip strips one byte at each end.
uint8_t bitwiseCrc(const Bytes& data) {
    uint8_t r = 0;
    for (uint8_t b : data) {
        r ^= b;
        // A set top bit is shifted out and replaced by an XOR with 0x5A. For the byte 0x01 seven
        // shifts give 0x80 and the eighth gives 0x5A, as in the known vectors.
        for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>((r & 0x80) ? (r << 1) ^ 0x5A : r << 1);
    }
    return r;
}

// The buffer has room for `kMaxFrame` bytes, so the data must be short enough for its escaped form
// to fit.
Bytes encode(uint8_t group, uint8_t kind, uint8_t command, const Bytes& data = {}) {
    uint8_t out[kMaxFrame];
    const size_t n = encodeFrame(group, kind, command, data.data(), data.size(), out);
    return Bytes(out, out + n);
}

}  // namespace

TEST(Crc8, KnownVectors) {
    const std::string digits = "123456789", abc = "abc";
    EXPECT_EQ(crc8(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0xC6);
    EXPECT_EQ(crc8(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()), 0xDE);
    EXPECT_EQ(crc8(nullptr, 0), 0x00);
    const struct { uint8_t byte, crc; } singles[] = {{0x01, 0x5A}, {0x08, 0x64}, {0x80, 0xC6}};
    for (auto s : singles) EXPECT_EQ(crc8(&s.byte, 1), s.crc) << int(s.byte);
}

TEST(Crc8, TableFormMatchesBitwiseFormAndZeroesOverWholeBody) {
    // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        Bytes data(rng() % 40);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const uint8_t crc = crc8(data.data(), data.size());
        ASSERT_EQ(crc, bitwiseCrc(data));
        // The appended checksum cancels the running value to 0, and shifting 0 leaves 0. A
        // receiver can therefore run the checksum over the whole body and compare with zero.
        data.push_back(crc);
        ASSERT_EQ(crc8(data.data(), data.size()), 0x00);
    }
}

TEST(Encode, WorkedExamples) {
    const struct {
        uint8_t group, kind, command;
        Bytes data, frame;
    } cases[] = {
        {0, 2, 0x01, {}, {0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2}},
        {0, 3, 0x08, {}, {0xF1, 0x00, 0x03, 0x08, 0x44, 0xF2}},
        {5, 2, 0x31, {}, {0xF1, 0x05, 0x02, 0x31, 0xAA, 0xF2}},
        // checksum F2 is escaped
        {0, 2, 0x01, {0x78}, {0xF1, 0x00, 0x02, 0x01, 0x78, 0xF0, 0x02, 0xF2}},
        // data byte F1 is escaped
        {0, 2, 0x01, {0xF1}, {0xF1, 0x00, 0x02, 0x01, 0xF0, 0x01, 0x0A, 0xF2}},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.group, c.kind, c.command, c.data), c.frame);
}

TEST(Encode, EscapesF0ToF3AndNothingElse) {
    for (int v = 0; v < 256; ++v) {
        const Bytes f = encode(0, 3, 0x23, {static_cast<uint8_t>(v)});
        // Inside the delimiters F1/F2 never appear, and F0 only as an escape.
        for (size_t i = 1; i + 1 < f.size(); ++i) {
            ASSERT_NE(f[i], kStartByte);
            ASSERT_NE(f[i], kEndByte);
            if (f[i] == kEscapeByte) {
                // Steps over the second byte of the escape, which is the original value minus F0.
                // The loop covers the checksum too, so an escaped checksum is checked in the same
                // way.
                ASSERT_LE(f[++i], 0x03);
            } else {
                ASSERT_NE(f[i], 0xF3);
            }
        }
    }
    // Index 4 is the first data byte, after the start byte, group, kind and command, none of which
    // needs an escape here.
    EXPECT_EQ(encode(0, 3, 0x23, {0xF3})[4], 0xF0);
    EXPECT_EQ(encode(0, 3, 0x23, {0xF3})[5], 0x03);
    EXPECT_EQ(encode(0, 3, 0x23, {0xF0})[5], 0x00);
}

// The inputs are the bytes between the delimiters, still escaped. In the three-byte body 00 02 B4,
// the last byte is the checksum of the first two and is also reported as the command, with no
// data. The pair 00 00 has a matching checksum but is too short, so it is malformed, while 00 5A
// already fails on the checksum.
TEST(Decode, AcceptanceRules) {
    const struct {
        const char* what;
        Bytes collected;
        int result;
        uint8_t command;
        Bytes data;
    } cases[] = {
        {"escaped checksum", {0x00, 0x02, 0x01, 0x78, 0xF0, 0x02}, kDecodeOk, 0x01, {0x78}},
        {"three-byte body", {0x00, 0x02, 0xB4}, kDecodeOk, 0xB4, {}},
        {"escape followed by 04", {0x00, 0x02, 0x01, 0xF0, 0x04, 0xC6}, kDecodeMalformed, 0, {}},
        {"trailing escape", {0x00, 0x02, 0x01, 0xF0}, kDecodeMalformed, 0, {}},
        {"empty", {}, kDecodeMalformed, 0, {}},
        {"one byte", {0x00}, kDecodeMalformed, 0, {}},
        {"two bytes, bad checksum", {0x00, 0x5A}, kDecodeBadChecksum, 0, {}},
        {"two bytes, good checksum", {0x00, 0x00}, kDecodeMalformed, 0, {}},
        {"bad checksum", {0x00, 0x02, 0x01, 0x05, 0x33}, kDecodeBadChecksum, 0, {}},
    };
    for (const auto& c : cases) {
        uint8_t body[kMaxCollected];
        Frame f;
        ASSERT_EQ(decodeFrame(c.collected.data(), c.collected.size(), body, f), c.result) << c.what;
        // A refused frame is checked by its result code alone; its fields are not looked at.
        if (c.result != kDecodeOk) continue;
        EXPECT_EQ(f.command, c.command) << c.what;
        EXPECT_EQ(Bytes(f.data, f.data + f.dataLen), c.data) << c.what;
    }
}

TEST(Decode, RoundTripsEveryEncodedFrame) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        Bytes data(rng() % 70);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        // Group, kind and command are random as well, so the header bytes also need escaping in
        // some rounds.
        const auto g = static_cast<uint8_t>(rng()), k = static_cast<uint8_t>(rng()), c = static_cast<uint8_t>(rng());
        const Bytes wire = encode(g, k, c, data);
        uint8_t body[kMaxCollected];
        Frame f;
        // Skips the start byte and leaves out the end byte, hence + 1 and - 2.
        ASSERT_EQ(decodeFrame(wire.data() + 1, wire.size() - 2, body, f), kDecodeOk);
        EXPECT_EQ(f.group, g);
        EXPECT_EQ(f.kind, k);
        EXPECT_EQ(f.command, c);
        EXPECT_EQ(Bytes(f.data, f.data + f.dataLen), data);
    }
}
