// SPDX-License-Identifier: MIT
// The service's client-input path: three clients (one on the read-only
// socket) send arbitrary bytes while the line answers, ticks pass, the line
// has room or not, and the line drops. Checked: only catalogue requests reach the line and never a set
// from the read-only client; a client hears replies, plain or in an id
// envelope, only for keys it asked;
// a dropped client hears nothing more; no deadline is left in the past.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <map>
#include <set>
#include <vector>

#include "frame_reader.h"
#include "fuzz_check.h"
#include "multiplexer.h"
#include "service_frames.h"
#include "slots.h"

using namespace krm5830;
using namespace krm5830d;

namespace {

uint32_t keyOf(const Frame& f) { return static_cast<uint32_t>(f.group) << 16 | f.kind << 8 | f.command; }

// The request or reply inside an id envelope, else the frame itself.
uint32_t innerKeyOf(const Frame& f) {
    if (f.group != kServiceGroup || f.kind != kServiceIdKind || f.dataLen < kIdBytes + 3) return keyOf(f);
    return static_cast<uint32_t>(f.data[2]) << 16 | f.data[3] << 8 | f.data[4];
}

struct Checker final : MuxOutput {
    std::map<ClientId, std::set<uint32_t>> asked;
    std::set<ClientId> live;
    std::set<ClientId> dropped;
    std::vector<Bytes> line;
    bool room = true;

    static Frame decode(const Bytes& wire, FrameReader& reader) {
        int rc = FrameReader::kNeedMore;
        for (uint8_t b : wire) rc = reader.push(b);
        FUZZ_CHECK(rc == kDecodeOk);
        return reader.frame();
    }
    void toLine(const Bytes& wire) override {
        FrameReader reader;
        const Frame f = decode(wire, reader);
        FUZZ_CHECK(f.kind == kKindQuery || f.kind == kKindSet);
        FUZZ_CHECK(findSlot(f.group, f.kind, f.command) >= 0);
        // A set reaches the line only from a full-access client that sent one.
        FUZZ_CHECK(f.kind != kKindSet || asked[1].count(keyOf(f)) == 1 || asked[2].count(keyOf(f)) == 1);
        line.push_back(wire);
    }
    bool lineHasRoom() const override { return room; }
    void toClient(ClientId c, const Bytes& wire) override {
        FUZZ_CHECK(live.count(c) == 1);
        FUZZ_CHECK(dropped.count(c) == 0);
        FrameReader reader;
        const Frame f = decode(wire, reader);
        if (f.group == kServiceGroup && f.kind == kServiceIdKind && f.command == kIdReply) {
            FUZZ_CHECK(asked[c].count(innerKeyOf(f)) == 1);
            return;
        }
        if (f.kind == kKindEvent || f.group == kServiceGroup) return;
        FUZZ_CHECK(asked[c].count(keyOf(f)) == 1);
    }
    void dropClient(ClientId c, const char*) override { dropped.insert(c); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Checker out;
    Multiplexer mux(out);
    auto now = Clock::time_point{} + std::chrono::hours(1);
    mux.setLineUp(true, now);
    std::map<ClientId, FrameReader> readers;  // what each client's bytes decode to
    for (ClientId c : {1, 2, 3}) {
        out.live.insert(c);
        mux.addClient(c, c == 3);
    }
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
        case 1: {
            const ClientId c = input.ConsumeIntegralInRange<ClientId>(1, 3);
            const Bytes bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64));
            if (out.live.count(c) == 0) break;
            for (uint8_t b : bytes)
                if (readers[c].push(b) == kDecodeOk) out.asked[c].insert(innerKeyOf(readers[c].frame()));
            mux.clientBytes(c, bytes.data(), bytes.size(), now);
            if (out.dropped.count(c)) {
                mux.removeClient(c, now);
                out.live.erase(c);
            }
            break;
        }
        case 2: {
            // The line answers something: the last request sent, or any bytes.
            Bytes bytes = input.ConsumeBool() && !out.line.empty()
                              ? out.line[input.ConsumeIntegralInRange<size_t>(0, out.line.size() - 1)]
                              : input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 32));
            mux.lineBytes(bytes.data(), bytes.size(), now);
            break;
        }
        case 3:
            now += std::chrono::milliseconds(input.ConsumeIntegralInRange<int>(0, 1500));
            mux.tick(now);
            if (const auto next = mux.nextDeadline()) FUZZ_CHECK(*next > now);
            break;
        case 4:
            mux.setLineUp(input.ConsumeBool(), now);
            break;
        case 5: {
            const ClientId c = input.ConsumeIntegralInRange<ClientId>(1, 3);
            if (out.live.count(c) == 0) break;
            mux.removeClient(c, now);
            out.live.erase(c);
            break;
        }
        case 6:
            out.room = input.ConsumeBool();
            if (out.room) mux.lineReady(now);
            break;
        }
    }
    return 0;
}
