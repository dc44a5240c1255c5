// The only place that talks to the operating system: serial device, receiver
// thread with its wake-up, alarm threads. A port to another system replaces
// platform_posix.cpp and nothing else.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exchange.h"

namespace krm5830::platform {

// Device names Connect tries: $KRM5830_PORT alone when set, else the board's
// fifth UART and then the stable name the udev rule gives it.
std::vector<std::string> portCandidates();

class SerialPort final : public Transport {
public:
    ~SerialPort() override { close(); }
    // Opens the first candidate that opens exclusively and takes the line settings.
    bool open(const std::vector<std::string>& candidates);
    void close();
    bool isOpen() const override { return fd_.load(std::memory_order_acquire) >= 0; }
    bool write(const uint8_t* data, size_t len) override;
    int fd() const { return fd_.load(std::memory_order_acquire); }

private:
    std::atomic<int> fd_{-1};
};

// Receiver thread: blocks in poll() on the port and a wake-up descriptor and
// hands every byte read to the sink. A hang-up makes it wait for stop(), never spin.
class Receiver {
public:
    using Sink = void (*)(void* context, const uint8_t* data, size_t len);

    ~Receiver() { stop(); }
    // false when the thread cannot be started.
    bool start(int fd, Sink sink, void* context);
    // Waits until the thread runs, at most `timeout`.
    bool waitRunning(std::chrono::milliseconds timeout);
    void stop();
    bool active() const { return thread_.joinable(); }

private:
    void loop(int fd, Sink sink, void* context);

    std::thread thread_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool running_ = false;
};

// Runs fn(value) on a new detached thread; false when no thread can be had.
bool spawnDetached(void (*fn)(uint8_t), uint8_t value);
void sleepFor(std::chrono::milliseconds duration);

}  // namespace krm5830::platform
