// SPDX-License-Identifier: MIT
// Alarm frames reach the registered callback on threads of their own.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "linked_fixture.h"

using namespace krm5830::test;
using namespace std::chrono_literals;

namespace {

// Sends alarm frames from the test's peer and checks what the registered callback gets, how often,
// and on which threads. The simple callback `record` takes only the alarm byte, so it finds the
// current test's log through the global `received`, which the fixture sets first and clears last.
// The burst test uses `Held` instead, a gate that keeps callbacks inside until it is opened, so
// that their number can be measured. The remaining callbacks call library exports from inside the
// callback. State shared with a callback is guarded by a mutex or is atomic.
struct Received {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<unsigned char> values;
    std::vector<std::thread::id> threads;

    // Returns false when the limit passes first. Values recorded before the call count too, and
    // more than `count` also satisfies it, so callers compare the contents afterwards.
    bool waitFor(size_t count, std::chrono::milliseconds limit = 3s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return values.size() >= count; });
    }
};

Received* received = nullptr;

void record(unsigned char value) {
    std::lock_guard lock(received->mutex);
    received->values.push_back(value);
    received->threads.push_back(std::this_thread::get_id());
    received->cv.notify_all();
}

Bytes alarmFrame(Bytes data, uint8_t command = 3) { return frame(0, 4, command, std::move(data)); }

struct Alarms : LinkedVia {
    Received log;
    void SetUp() override {
        // Set before the base set-up, because `record` dereferences the pointer without a check.
        received = &log;
        LinkedVia::SetUp();
    }
    void TearDown() override {
        // The log belongs to the fixture, so the callback is withdrawn and the link torn down
        // while `received` still points at it. The pause comes next and the pointer is cleared
        // last.
        RegisterSystemAlarmCallBackFunction(nullptr);
        LinkedVia::TearDown();
        std::this_thread::sleep_for(20ms);  // let finished alarm threads leave `record`
        received = nullptr;
    }
};

}  // namespace

KRM5830_BOTH_ROUTES(Alarms);

TEST_P(Alarms, EachAlarmCallsTheCallbackOnceOnItsOwnThread) {
    RegisterSystemAlarmCallBackFunction(&record);
    peer.send(alarmFrame({0x05}));
    peer.send(alarmFrame({0x01}));
    peer.send(alarmFrame({0x08}));
    // `waitFor` takes and releases the mutex itself, so the lock below must come after it.
    ASSERT_TRUE(log.waitFor(3));
    std::lock_guard lock(log.mutex);
    // The callbacks run on separate threads and may record in any order, so 5, 1, 8 is compared as
    // 1, 5, 8.
    std::vector<unsigned char> sorted = log.values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<unsigned char>{1, 5, 8}));
    for (auto id : log.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_P(Alarms, MalformedAlarmsAndAlarmsWithoutCallbackAreDropped) {
    peer.send(alarmFrame({0x02}));  // nobody registered yet: lost for good
    // Gives the frame time to be handled while no callback is set. Without the pause 0x02 might
    // still reach `record` and spoil the exact comparison at the end.
    std::this_thread::sleep_for(50ms);
    RegisterSystemAlarmCallBackFunction(&record);
    // Each of these three frames breaks one thing: two data bytes, command 2 instead of 3, and
    // first field 5 instead of 0.
    peer.send(alarmFrame({0x01, 0x02}));
    peer.send(alarmFrame({0x01}, 2));
    peer.send(frame(5, 4, 3, {0x01}));
    peer.send(alarmFrame({0x04}));  // the only good one
    ASSERT_TRUE(log.waitFor(1));
    // The wait above ends at the first value. This pause lets a wrongly accepted frame show up
    // before the list is compared.
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.values, (std::vector<unsigned char>{0x04}));
}

TEST_P(Alarms, AlarmDuringAnExchangeDisturbsNothing) {
    RegisterSystemAlarmCallBackFunction(&record);
    int version = -1;
    // Alarm and answer go out in one buffer with the alarm first, so it arrives while the request
    // is still waiting for its answer.
    Bytes reply = alarmFrame({0x02});
    const Bytes answer = frame(0, 2, 1, {0x33});
    reply.insert(reply.end(), answer.begin(), answer.end());
    EXPECT_EQ(exchange(peer, [&] { return GetMCUVersion(&version); }, reply), 1);
    EXPECT_EQ(version, 0x33);
    EXPECT_TRUE(log.waitFor(1));
}

namespace {
std::atomic<int> callbackQueryResult{0};
void queryFromCallback(unsigned char) {
    int v = 0;
    // Zero means "no result yet" to the polling loop, so a failed query stores -1000, which ends
    // the loop and fails the comparison.
    callbackQueryResult = GetMCUVersion(&v) == 1 ? v : -1000;
}
}  // namespace

TEST_P(Alarms, CallbackMayCallRequestExports) {
    callbackQueryResult = 0;
    RegisterSystemAlarmCallBackFunction(&queryFromCallback);
    peer.send(alarmFrame({0x01}));
    // The callback is blocked in its query until the peer answers, so the request is read here and
    // the reply sent afterwards.
    const Bytes request = peer.nextRequest();
    EXPECT_EQ(hex(request), "F1 00 02 01 AC F2");
    peer.send(frame(0, 2, 1, {0x42}));
    // Polls for at most 300 x 10 ms, about 3 seconds.
    for (int i = 0; i < 300 && callbackQueryResult == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(callbackQueryResult, 0x42);
}

namespace {

// The mutex guards every field. `running` counts callbacks now inside, `mostRunning` is its
// highest value, and `seen` counts finished callbacks by alarm value.
struct Held {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    size_t running = 0;
    size_t mostRunning = 0;
    size_t finished = 0;
    std::array<size_t, 256> seen{};
    int policy = -1;
};
Held held;  // static: workers may still be leaving the callback as a test ends

void heldRecord(unsigned char value) {
    std::unique_lock lock(held.mutex);
    held.mostRunning = std::max(held.mostRunning, ++held.running);
    sched_param param{};
    (void)pthread_getschedparam(pthread_self(), &held.policy, &param);
    held.cv.notify_all();
    // Waiting releases the mutex, which is what lets further callbacks enter and raise `running`
    // while this one is held.
    held.cv.wait(lock, [] { return held.open; });
    --held.running;
    ++held.seen[value];
    ++held.finished;
    held.cv.notify_all();
}

// Each route starts from closed and empty; the previous run's workers have all finished.
void resetHeld() {
    std::lock_guard lock(held.mutex);
    held.open = false;
    held.running = held.mostRunning = held.finished = 0;
    held.seen = {};
    held.policy = -1;
}

// The gate stays open, so callbacks that start later pass straight through.
void openHeld() {
    std::lock_guard lock(held.mutex);
    held.open = true;
    held.cv.notify_all();
}

}  // namespace

// A slow callback and a burst of 1000 alarms: every alarm arrives with its own
// value, at most 64 callbacks at once, all at the normal scheduling policy
// (the receiver itself may run at real-time priority).
TEST_P(Alarms, BurstOfAThousandIsBoundedAndDeliveredInFullAtNormalPriority) {
    resetHeld();
    RegisterSystemAlarmCallBackFunction(&heldRecord);
    std::array<size_t, 256> sent{};
    Bytes burst;
    constexpr size_t kBurst = 1000;
    for (size_t i = 0; i < kBurst; ++i) {
        // The cast wraps modulo 256: i = 37 gives 259, sent as 3. As 7 is odd, 256 consecutive
        // steps hit every byte value once, so 1000 alarms send each value three or four times.
        const auto value = static_cast<uint8_t>(i * 7);
        ++sent[value];
        const Bytes f = alarmFrame({value});
        burst.insert(burst.end(), f.begin(), f.end());
    }
    peer.send(burst);
    {
        std::unique_lock lock(held.mutex);
        // No callback can leave while the gate is closed, so `running` only grows until this
        // point.
        ASSERT_TRUE(held.cv.wait_for(lock, 60s, [] { return held.running == 64; }));
    }
    std::this_thread::sleep_for(200ms);  // let the rest of the burst reach the queue
    openHeld();
    std::unique_lock lock(held.mutex);
    ASSERT_TRUE(held.cv.wait_for(lock, 120s, [] { return held.finished == kBurst; }));
    EXPECT_EQ(held.mostRunning, 64u);
    EXPECT_EQ(held.seen, sent);
    EXPECT_EQ(held.policy, SCHED_OTHER);
}

namespace {
std::atomic<bool> disconnectedFromCallback{false};
void disconnectFromCallback(unsigned char) {
    Disconnect();
    // Set after `Disconnect` returns, so true proves that the call came back inside the callback.
    disconnectedFromCallback = true;
}
}  // namespace

TEST_P(Alarms, CallbackMayDisconnectEvenWhileTheHostDisconnects) {
    RegisterSystemAlarmCallBackFunction(&disconnectFromCallback);
    disconnectedFromCallback = false;
    peer.send(alarmFrame({0x01}));
    for (int i = 0; i < 1000 && !disconnectedFromCallback; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(disconnectedFromCallback);
    int v = -1;
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_PORT);

    // Both at once: neither waits for the other.
    ASSERT_EQ(Connect(), KRM5830_OK);
    // Up to eight callbacks may disconnect while the test thread does the same. Reaching the end
    // of the test is the check, as a mutual wait would hang it.
    for (uint8_t value = 0; value < 8; ++value) peer.send(alarmFrame({value}));
    Disconnect();
    RegisterSystemAlarmCallBackFunction(nullptr);
}
