// SPDX-License-Identifier: MIT
// Reply router with arbitrary accepted frames. Each frame must signal the slot
// that owns its (group, kind, command), leave every other slot alone, store the data
// only when the slot accepts its count, and reach the alarm sink only as a
// one-byte kind-4 command-3 frame of group 0.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/prctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "frame.h"
#include "fuzz_check.h"
#include "router.h"

using namespace krm5830;

namespace {

struct RecordingSink final : AlarmSink {
    std::vector<uint8_t> values;
    void onAlarm(uint8_t value) override { values.push_back(value); }
};

// Header bytes drawn mostly from the values the router cares about.
uint8_t pickHeaderByte(FuzzedDataProvider& input, std::initializer_list<const uint8_t> likely) {
    if (input.ConsumeBool()) return input.PickValueInArray(likely);
    return input.ConsumeIntegral<uint8_t>();
}

// Enough for a few replies in a row; more only slows the search down.
constexpr int kMaxFramesPerInput = 8;

bool signalled(ResponseSlot& slot) { return slot.waitFor(std::chrono::milliseconds(0)); }

}  // namespace

// A zero-length wait still sleeps for the timer slack (50 us by default).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)prctl(PR_SET_TIMERSLACK, 1UL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // One store for the whole run (as in the library); every input starts from reset slots.
    static SlotStore slots;
    static const auto byIndex = [] {
        std::array<ResponseSlot*, kSlotCount> slot{};
        for (size_t i = 0; i < kSlotCount; ++i)
            slot[i] = slots.find(kSlotKeys[i].group, kSlotKeys[i].kind, kSlotKeys[i].command);
        return slot;
    }();
    for (ResponseSlot* slot : byIndex) slot->reset();
    RecordingSink alarms;
    ReplyRouter router(slots, alarms);

    for (int frames = 0; frames < kMaxFramesPerInput && input.remaining_bytes() > 0; ++frames) {
        Frame frame;
        frame.group = pickHeaderByte(input, {0, 5});
        frame.kind = pickHeaderByte(input, {2, 3, 4});
        frame.command = pickHeaderByte(input, {1, 3, 11, 19, 28, 35, 49});
        const std::vector<uint8_t> payload =
            input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, kMaxCollected - 4));
        frame.data = payload.data();
        frame.dataLen = payload.size();

        const size_t alarmsBefore = alarms.values.size();
        router.route(frame);

        const bool isAlarm = frame.group == 0 && frame.kind == kKindEvent &&
                             frame.command == kAlarmCommand && frame.dataLen == 1;
        FUZZ_CHECK(alarms.values.size() == alarmsBefore + (isAlarm ? 1 : 0));
        if (isAlarm) FUZZ_CHECK(alarms.values.back() == payload[0]);

        const int owner = frame.kind == kKindEvent ? -1 : findSlot(frame.group, frame.kind, frame.command);
        for (size_t i = 0; i < kSlotCount; ++i) {
            const SlotKey& key = kSlotKeys[i];
            ResponseSlot& slot = *byIndex[i];
            if (static_cast<int>(i) != owner) {
                FUZZ_CHECK(slot.snapshot().status == 0);
                // A timed-out wait costs a system call: look at the near misses only.
                if (key.command == frame.command) FUZZ_CHECK(!signalled(slot));
                continue;
            }
            FUZZ_CHECK(key.group == frame.group && key.kind == frame.kind &&
                       key.command == frame.command);
            FUZZ_CHECK(signalled(slot));  // any count ends the wait
            const SlotReply reply = slot.snapshot();
            const bool accepted = frame.dataLen >= key.minData && frame.dataLen <= key.maxData;
            FUZZ_CHECK(reply.status == (accepted ? 1 : 0));
            if (accepted) {
                const size_t kept = std::min(frame.dataLen, kSlotDataCapacity);
                FUZZ_CHECK(reply.count == frame.dataLen);
                FUZZ_CHECK(std::equal(payload.begin(), payload.begin() + kept, reply.data));
            }
            slot.reset();
        }
    }
    return 0;
}
