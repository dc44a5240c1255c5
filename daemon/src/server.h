/* SPDX-License-Identifier: MIT */
// The service's one thread: a poll loop over the MCU line, the listening
// sockets and the clients, feeding the Multiplexer. The line is reopened with
// a back-off after a hang-up while the clients stay connected. No client can
// block the loop: every client descriptor is non-blocking and its output
// queue is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "listeners.h"
#include "multiplexer.h"
#include "options.h"
#include "platform.h"

namespace krm5830d {

// Output a client may leave unread before it is disconnected.
inline constexpr size_t kMaxQueuedPerClient = 64 * 1024;
inline constexpr std::chrono::milliseconds kFirstRetry{100};
inline constexpr std::chrono::milliseconds kLongestRetry{2000};

class Server final : private MuxOutput {
public:
    Server(Options options, std::vector<Listener> listeners);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until SIGTERM or SIGINT; returns the exit status.
    int run();

private:
    struct Conn {
        int fd = -1;
        bool readOnly = false;
        Bytes out;  // unsent bytes
        const char* dropReason = nullptr;  // set: closed at the end of the round
        std::string who;
    };

    void toLine(const Bytes& frame) override;
    void toClient(ClientId client, const Bytes& frame) override;
    void dropClient(ClientId client, const char* why) override;

    void accept(const Listener& listener);
    void readClient(ClientId id, Conn& conn, Clock::time_point now);
    void flush(Conn& conn);
    void readLine(Clock::time_point now);
    void lineDown(const char* why, Clock::time_point now);
    void tryOpenLine(Clock::time_point now);
    void reapDropped();
    void reportStatus(bool ready);
    int pollTimeoutMs(Clock::time_point now) const;
    void log(bool always, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    Options options_;
    std::vector<Listener> listeners_;
    Multiplexer mux_{*this};
    krm5830::platform::Port line_;
    bool lineFailed_ = false;  // a write to the line failed during this round
    Clock::time_point retryAt_{};
    std::chrono::milliseconds backoff_{kFirstRetry};
    std::map<ClientId, Conn> conns_;
    ClientId nextId_ = 1;
    int signalFd_ = -1;
    std::string status_;
};

}  // namespace krm5830d
