// SPDX-License-Identifier: MIT
// Frame decoder over arbitrary collected bytes. The oracle is the wire format
// itself: unescape, then checksum test, then length test; an accepted frame
// must round-trip through the encoder, byte for byte when the input was in
// the encoder's own (canonical) form.
#include <algorithm>
#include <vector>

#include "frame_checks.h"

using namespace krm5830;

namespace {

// false on an escape byte followed by anything but 00..03, or at the end.
bool unescape(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != kEscapeByte) {
            out.push_back(in[i]);
            continue;
        }
        if (i + 1 == in.size() || in[i + 1] > 0x03) return false;
        out.push_back(static_cast<uint8_t>(kEscapeByte + in[++i]));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxCollected) return -1;  // the reader never hands over more
    // Exact-size heap copies, so any read or write past them is caught.
    const std::vector<uint8_t> collected(data, data + size);
    std::vector<uint8_t> body(size);
    Frame frame;
    const int rc = decodeFrame(collected.data(), size, body.data(), frame);

    std::vector<uint8_t> expected;
    if (!unescape(collected, expected)) {
        FUZZ_CHECK(rc == kDecodeMalformed);
        return 0;
    }
    const size_t len = expected.size();
    if (len >= 2 && crc8(expected.data(), len - 1) != expected[len - 1]) {
        FUZZ_CHECK(rc == kDecodeBadChecksum);
        return 0;
    }
    if (len < 3) {
        FUZZ_CHECK(rc == kDecodeMalformed);
        return 0;
    }

    FUZZ_CHECK(rc == kDecodeOk);
    FUZZ_CHECK(crc8(expected.data(), len) == 0);  // the checksum closes the body
    FUZZ_CHECK(frame.group == expected[0] && frame.kind == expected[1] &&
               frame.command == expected[2]);
    FUZZ_CHECK(frame.dataLen == (len >= 4 ? len - 4 : 0));
    FUZZ_CHECK(std::equal(frame.data, frame.data + frame.dataLen, expected.begin() + 3));
    fuzz::checkRoundTrip(frame);

    // Bare F1..F3 are accepted here but always escaped when sent; a 3-byte body
    // gains a checksum byte when re-encoded.
    const bool canonical = len >= 4 && std::none_of(collected.begin(), collected.end(),
                                                    [](uint8_t b) { return b >= 0xF1 && b <= 0xF3; });
    if (canonical && frame.dataLen <= fuzz::kMaxEncodableData) {
        uint8_t wire[kMaxFrame];
        const size_t n = encodeFrame(frame.group, frame.kind, frame.command, frame.data,
                                     frame.dataLen, wire);
        FUZZ_CHECK(n == size + 2 && std::equal(collected.begin(), collected.end(), wire + 1));
    }
    return 0;
}
