// SPDX-License-Identifier: MIT
// Frame reader fed an arbitrary byte stream in arbitrary chunks (as the
// receiver gets them from read()). Checked against the delimiting rules: hunt
// for a start byte, restart on another start byte, end on the end byte, give
// up past kMaxCollected bytes. Every accepted frame must round-trip through
// the encoder, and a well-formed frame sent after any garbage must come
// through intact (the reader always resynchronises).
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <vector>

#include "frame_checks.h"
#include "frame_reader.h"

using namespace krm5830;

namespace {

struct Delimiter {
    bool hunting = true;
    std::vector<uint8_t> collected;

    // The collected bytes when `b` ends a frame; kDecodeTooLong via `tooLong`.
    std::optional<std::vector<uint8_t>> push(uint8_t b, bool& tooLong) {
        tooLong = false;
        if (b == kStartByte) {
            hunting = false;
            collected.clear();
            return std::nullopt;
        }
        if (hunting) return std::nullopt;
        if (b == kEndByte) {
            hunting = true;
            return collected;
        }
        if (collected.size() == kMaxCollected) {
            hunting = true;
            tooLong = true;
            return std::nullopt;
        }
        collected.push_back(b);
        return std::nullopt;
    }
};

void checkByte(FrameReader& reader, Delimiter& model, uint8_t b) {
    const int rc = reader.push(b);
    bool tooLong = false;
    const auto ended = model.push(b, tooLong);
    if (tooLong) {
        FUZZ_CHECK(rc == kDecodeTooLong);
        return;
    }
    if (!ended) {
        FUZZ_CHECK(rc == FrameReader::kNeedMore);
        return;
    }
    std::vector<uint8_t> body(ended->size());
    Frame expected;
    FUZZ_CHECK(rc == decodeFrame(ended->data(), ended->size(), body.data(), expected));
    if (rc != kDecodeOk) return;
    FUZZ_CHECK(fuzz::sameFrame(reader.frame(), expected));
    fuzz::checkRoundTrip(reader.frame());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const uint8_t resyncValue = input.ConsumeIntegral<uint8_t>();
    FrameReader reader;
    Delimiter model;
    // Chunk lengths come from the back of the input, stream bytes from the front.
    while (input.remaining_bytes() > 0) {
        const size_t chunkLen = input.ConsumeIntegralInRange<size_t>(1, 1100);
        const std::vector<uint8_t> chunk = input.ConsumeBytes<uint8_t>(chunkLen);
        for (const uint8_t b : chunk) checkByte(reader, model, b);
    }

    // Whatever came before, the next good frame is received as sent.
    const uint8_t alarm[] = {resyncValue};
    uint8_t wire[kMaxFrame];
    const size_t n = encodeFrame(0, kKindEvent, 3, alarm, 1, wire);
    for (size_t i = 0; i + 1 < n; ++i) FUZZ_CHECK(reader.push(wire[i]) == FrameReader::kNeedMore);
    FUZZ_CHECK(reader.push(wire[n - 1]) == kDecodeOk);
    const Frame& got = reader.frame();
    FUZZ_CHECK(got.group == 0 && got.kind == kKindEvent && got.command == 3 && got.dataLen == 1 &&
               got.data[0] == resyncValue);
    return 0;
}
