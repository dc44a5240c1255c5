// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "frame_reader.h"

using namespace krm5830;
using Bytes = std::vector<uint8_t>;

namespace {

// Pushes byte streams through a FrameReader and checks which frames come out, which are reported
// as broken and which vanish silently. The reader answers each byte with "need more" or a decode
// result; the helper keeps only the results and copies an accepted frame's bytes at once, before
// further input can change the reader's current frame. Most streams end with the same good reply,
// to prove that the reader recovers from what came before it.
struct Outcome {
    int result;
    Bytes body;  // command followed by data, for accepted frames
};

std::vector<Outcome> feed(FrameReader& reader, const Bytes& stream) {
    std::vector<Outcome> out;
    for (uint8_t b : stream) {
        const int r = reader.push(b);
        if (r == FrameReader::kNeedMore) continue;
        Outcome o{r, {}};
        if (r == kDecodeOk) {
            o.body.push_back(reader.frame().command);
            o.body.insert(o.body.end(), reader.frame().data, reader.frame().data + reader.frame().dataLen);
        }
        out.push_back(o);
    }
    return out;
}

const Bytes kReply = {0xF1, 0x00, 0x02, 0x01, 0x05, 0x32, 0xF2};  // MCU version 5

}  // namespace

TEST(FrameReader, SkipsNoiseAndStrayEndBytesWhileHunting) {
    FrameReader reader;
    Bytes stream = {0x00, 0xF2, 0x13, 0xF0, 0x55};
    stream.insert(stream.end(), kReply.begin(), kReply.end());
    const auto out = feed(reader, stream);
    // Noise outside a frame produces no result at all, not even an error, so the good reply is the
    // only outcome.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].result, kDecodeOk);
    EXPECT_EQ(out[0].body, (Bytes{0x01, 0x05}));
}

TEST(FrameReader, SecondStartByteRestartsCollection) {
    FrameReader reader;
    Bytes stream = {0xF1, 0x00, 0x02, 0x0B};  // a broken-off frame
    stream.insert(stream.end(), kReply.begin(), kReply.end());
    const auto out = feed(reader, stream);
    // The broken-off frame is dropped without a result of its own; only the restarted one is
    // counted.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].result, kDecodeOk);
    EXPECT_EQ(out[0].body, (Bytes{0x01, 0x05}));
}

TEST(FrameReader, BrokenFramesAreDroppedWithoutDisturbingTheNext) {
    FrameReader reader;
    Bytes stream = {0xF1, 0x00, 0x02, 0x01, 0x05, 0x33, 0xF2,  // bad checksum
                    0xF1, 0x00, 0x02, 0x01, 0xF0, 0x09, 0xF2,  // bad escape
                    0xF1, 0xF2};                               // empty
    stream.insert(stream.end(), kReply.begin(), kReply.end());
    const auto out = feed(reader, stream);
    // Unlike noise, each damaged frame that reaches its end byte gives one result: three errors
    // and then the good reply.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].result, kDecodeBadChecksum);
    EXPECT_EQ(out[1].result, kDecodeMalformed);
    EXPECT_EQ(out[2].result, kDecodeMalformed);
    EXPECT_EQ(out[3].result, kDecodeOk);
}

TEST(FrameReader, CollectsAtMost1024Bytes) {
    // 1024 collected bytes are decoded (here: a G-sensor read reply that long);
    // 1025 drop the frame and the rest of it is skipped up to the next start.
    Bytes data(1020, 0x11);
    data[0] = 0x00;
    std::vector<uint8_t> body = {0x00, 0x02, 0x23};
    body.insert(body.end(), data.begin(), data.end());
    // Group, kind and command make 3 bytes, the data 1020 and the check byte 1, which gives 1024.
    // The body goes into the stream unescaped, so none of its bytes, the check byte included, may
    // equal a framing byte.
    body.push_back(crc8(body.data(), body.size()));
    ASSERT_EQ(body.size(), 1024u);
    Bytes exact = {0xF1};
    exact.insert(exact.end(), body.begin(), body.end());
    exact.push_back(0xF2);

    FrameReader reader;
    auto out = feed(reader, exact);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].result, kDecodeOk);
    // The data length leaves out the three header bytes and the check byte.
    EXPECT_EQ(reader.frame().dataLen, 1020u);

    Bytes tooLong = {0xF1};
    tooLong.insert(tooLong.end(), 1025, 0x11);
    tooLong.push_back(0xF2);
    tooLong.insert(tooLong.end(), kReply.begin(), kReply.end());
    out = feed(reader, tooLong);
    // The overlong frame is reported once; its remaining bytes and its end byte add no further
    // result.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].result, kDecodeTooLong);
    EXPECT_EQ(out[1].result, kDecodeOk);
    EXPECT_EQ(out[1].body, (Bytes{0x01, 0x05}));
}
