/* SPDX-License-Identifier: MIT */
// The only place that talks to the operating system: serial device or service
// socket, receiver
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

#include <termios.h>

#include "exchange.h"

namespace krm5830::platform {

// Where the krm5830d service listens by default.
inline constexpr const char* kServiceSocket = "/run/krm5830/krm5830.sock";

// The board's fifth UART and then the stable name the udev rule gives it.
std::vector<std::string> deviceCandidates();

// What Connect tries: $KRM5830_PORT alone when set (and the process is not
// set-user-id or file-capability privileged), else the service's socket and
// then the device names.
std::vector<std::string> portCandidates();

// What tells a serial device from another that later takes its name: the
// resolved path of its sysfs device (<sysRoot>/class/tty/<name>/device) and,
// for a USB adapter, the serial number found above it. Empty when the name
// has no sysfs device (a pseudo-terminal).
std::string deviceIdentity(const std::string& devicePath, const std::string& sysRoot = "/sys");

// The line to the MCU: a serial device, or a connection to the service's
// Unix-domain socket that carries the same frames. A device's line settings
// found on open are put back on close, so a port named by mistake is left as
// it was. A write and a close never overlap: a write never reaches a
// descriptor number that was closed and reused meanwhile.
class Port final : public Transport {
public:
    enum class Kind { None, Device, Service };

    ~Port() override { close(); }
    // Opens the first candidate that works: a socket is connected to, any
    // other file is opened as a device, exclusively, with the line settings.
    bool open(const std::vector<std::string>& candidates);
    // As open(), for devices only (the service itself).
    bool openDevice(const std::vector<std::string>& candidates);
    void close();
    // Opens the port last opened again, by the same name: a device (a
    // symbolic link is followed anew, so it reaches the device now behind it)
    // or a connection to the same socket (a restarted service). False while it
    // is not there (or taken). A device opened by a plain name (/dev/ttyUSB0)
    // is reopened only while that name leads to the same device (its
    // deviceIdentity); another one that took the name is left alone, and
    // logged once to syslog.
    bool reopen();
    bool isOpen() const override { return fd_.load(std::memory_order_acquire) >= 0; }
    bool write(const uint8_t* data, size_t len) override;
    int fd() const { return fd_.load(std::memory_order_acquire); }
    Kind kind() const { return kind_.load(std::memory_order_acquire); }

private:
    bool openFirst(const std::vector<std::string>& candidates, bool socketsToo);

    std::mutex io_;  // held by write and close
    std::atomic<int> fd_{-1};
    std::atomic<Kind> kind_{Kind::None};
    termios saved_{};
    std::string path_;  // the name the last port was opened by
    Kind opened_ = Kind::None;  // and what it was
    std::string identity_;      // a device by a plain name: which one it was
    bool otherLogged_ = false;  // another device under that name was logged
};

// Receiver thread: blocks in poll() on the port and a wake-up descriptor and
// hands every byte read to its owner. When the port hangs up or fails, the
// owner says when to try again and the thread sleeps on the wake-up alone
// until then (never spinning on a dead descriptor), so stop() ends the wait.
class Receiver {
public:
    class Owner {
    public:
        virtual ~Owner() = default;
        virtual void onBytes(const uint8_t* data, size_t len) = 0;
        // The port hung up or cannot be read. Returns how long to wait before
        // retry(); zero: do not retry, wait for stop().
        virtual std::chrono::milliseconds lost() = 0;
        // Returns the descriptor to read from now, or -1 with `next` set to
        // the wait before the next try (zero: none).
        virtual int retry(std::chrono::milliseconds& next) = 0;
    };

    ~Receiver() { stop(); }
    // false when the thread cannot be started.
    bool start(int fd, Owner& owner);
    // Waits until the thread runs, at most `timeout`.
    bool waitRunning(std::chrono::milliseconds timeout);
    void stop();
    bool active() const { return thread_.joinable(); }

private:
    void loop(int fd, Owner& owner);

    std::thread thread_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool running_ = false;
};

// Runs fn(arg) on a new detached thread with the normal scheduling policy,
// whatever the calling thread runs at; false when no thread can be had.
bool spawnNormalThread(void* (*fn)(void*), void* arg);

}  // namespace krm5830::platform
