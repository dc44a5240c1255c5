// SPDX-License-Identifier: MIT
#include "alarm.h"

#include <array>
#include <atomic>
#include <mutex>

#include "platform.h"

namespace krm5830 {

namespace {

std::atomic<SystemAlarmCallBack> registeredCallback{nullptr};

// Process-wide and never destroyed: detached workers may still be finishing a
// callback while static destructors run at exit.
struct AlarmPool {
    std::mutex mutex;
    std::array<uint8_t, AlarmDispatcher::kQueueCapacity> ring{};
    size_t head = 0;
    size_t size = 0;
    size_t running = 0;
    uint64_t dropped = 0;

    bool push(uint8_t value) {
        if (size == ring.size()) return false;
        ring[(head + size) % ring.size()] = value;
        ++size;
        return true;
    }
    bool pop(uint8_t& value) {
        if (size == 0) return false;
        value = ring[head];
        head = (head + 1) % ring.size();
        --size;
        return true;
    }
};

AlarmPool& pool() {
    static AlarmPool* const instance = new AlarmPool;
    return *instance;
}

// A worker drains the queue and ends when it is empty, so an idle link keeps
// no alarm threads.
void* work(void*) {
    AlarmPool& p = pool();
    std::unique_lock lock(p.mutex);
    uint8_t value = 0;
    while (p.pop(value)) {
        lock.unlock();
        // Read again on the worker: an unregister before it runs wins.
        if (const auto callback = registeredCallback.load(std::memory_order_acquire)) callback(value);
        lock.lock();
    }
    --p.running;
    return nullptr;
}

}  // namespace

void AlarmDispatcher::setCallback(SystemAlarmCallBack callback) {
    registeredCallback.store(callback, std::memory_order_release);
}

void AlarmDispatcher::onAlarm(uint8_t value) {
    if (registeredCallback.load(std::memory_order_acquire) == nullptr) return;
    AlarmPool& p = pool();
    std::unique_lock lock(p.mutex);
    if (!p.push(value)) {
        ++p.dropped;
        return;
    }
    if (p.running >= kMaxRunning) return;  // a running worker takes it in turn
    ++p.running;
    lock.unlock();
    if (platform::spawnNormalThread(&work, nullptr)) return;
    lock.lock();
    // No thread to be had: with no worker left the queue would never drain.
    if (--p.running == 0) {
        p.dropped += p.size;
        p.size = 0;
    }
}

uint64_t AlarmDispatcher::dropped() {
    AlarmPool& p = pool();
    std::lock_guard lock(p.mutex);
    return p.dropped;
}

}  // namespace krm5830

extern "C" KRM5830_API void RegisterSystemAlarmCallBackFunction(SystemAlarmCallBack callback) {
    krm5830::AlarmDispatcher::setCallback(callback);
}
