// SPDX-License-Identifier: MIT
// The alarm pool on its own: bounded concurrency, a queue that takes a storm,
// drops counted only past the queue.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "alarm.h"

using namespace krm5830;
using namespace std::chrono_literals;

namespace {

// Callbacks hold at a gate until the test opens it.
struct Gate {
    // Guards the counters and the open flag; the callbacks and the test thread both touch them.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    size_t running = 0;
    size_t mostRunning = 0;
    size_t finished = 0;
    bool onCallerThread = false;
    std::thread::id caller;
    std::array<size_t, 256> seen{};

    // The predicate runs with the mutex held, so it may read the fields directly. A timeout
    // returns false, which turns a hang into a failed assertion.
    template <class Pred>
    bool waitUntil(Pred pred, std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, pred);
    }
};

// The callback receives nothing but the alarm value, so it finds its gate through this pointer,
// which must be set before the first alarm is posted.
Gate* gate = nullptr;

void heldCallback(unsigned char value) {
    std::unique_lock lock(gate->mutex);
    // Count and peak change under one lock, so no moment of higher concurrency is missed.
    gate->mostRunning = std::max(gate->mostRunning, ++gate->running);
    gate->onCallerThread |= std::this_thread::get_id() == gate->caller;
    gate->cv.notify_all();
    gate->cv.wait(lock, [] { return gate->open; });
    --gate->running;
    ++gate->seen[value];
    ++gate->finished;
    gate->cv.notify_all();
}

}  // namespace

TEST(AlarmPool, StormIsQueuedInFullAndOnlyTheOverflowIsDroppedAndCounted) {
    static Gate g;  // outlives the workers leaving the callback
    g.caller = std::this_thread::get_id();
    gate = &g;
    AlarmDispatcher dispatcher;
    AlarmDispatcher::setCallback(&heldCallback);
    // The drop counter belongs to the class, not to this dispatcher, so the checks compare against
    // its value at the start.
    const uint64_t droppedBefore = AlarmDispatcher::dropped();
    std::array<size_t, 256> sent{};
    auto post = [&](size_t i) {
        const auto value = static_cast<uint8_t>(i % 256);
        dispatcher.onAlarm(value);
        ++sent[value];
    };

    size_t i = 0;
    for (; i < AlarmDispatcher::kMaxRunning; ++i) post(i);
    // Wait until every worker is held at the gate. Otherwise workers could still be taking entries
    // while the queue fills, and the exact capacity check would depend on timing.
    ASSERT_TRUE(g.waitUntil([&] { return g.running == AlarmDispatcher::kMaxRunning; }));
    for (; i < AlarmDispatcher::kMaxRunning + AlarmDispatcher::kQueueCapacity; ++i) post(i);
    EXPECT_EQ(AlarmDispatcher::dropped(), droppedBefore);
    constexpr size_t kOverflow = 5;
    // These bypass post, so neither i nor sent counts them; one that got through would make seen
    // differ from sent.
    for (size_t k = 0; k < kOverflow; ++k) dispatcher.onAlarm(0xEE);
    EXPECT_EQ(AlarmDispatcher::dropped(), droppedBefore + kOverflow);

    {
        // Opening under the mutex keeps a callback from missing the wake-up between testing the
        // flag and going to sleep.
        std::lock_guard lock(g.mutex);
        g.open = true;
    }
    g.cv.notify_all();
    // Here i is kMaxRunning + kQueueCapacity, the number of alarms that were accepted.
    ASSERT_TRUE(g.waitUntil([&] { return g.finished == i; }));
    AlarmDispatcher::setCallback(nullptr);
    std::lock_guard lock(g.mutex);
    EXPECT_EQ(g.mostRunning, AlarmDispatcher::kMaxRunning);
    EXPECT_FALSE(g.onCallerThread);
    EXPECT_EQ(g.seen, sent);  // every alarm once, each with its own value
}
