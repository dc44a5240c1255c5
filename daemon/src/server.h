/* SPDX-License-Identifier: MIT */
// The service's one thread: a poll loop over the MCU line, the listening
// sockets and the clients, feeding the Multiplexer. Nothing blocks it: the
// line and every client are non-blocking, and each has a bounded output
// queue. The line is reopened with a back-off after a hang-up, or when it has
// taken nothing for kLineStall, while the clients stay connected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backoff.h"
#include "listeners.h"
#include "multiplexer.h"
#include "options.h"
#include "platform.h"

namespace krm5830d {

// Output a client may leave unread before it is disconnected.
inline constexpr size_t kMaxQueuedPerClient = 64 * 1024;
// Requests the line may have waiting in the service: a few frames, so that
// when the line is slow the clients take turns rather than queue behind one.
inline constexpr size_t kMaxQueuedForLine = 256;
// A line with requests waiting that takes nothing for this long counts as down.
inline constexpr std::chrono::seconds kLineStall{3};
// Without --verbose, client events are counted and told at most this often;
// a line that stays unopenable is told again at this interval too.
inline constexpr std::chrono::seconds kSummaryInterval{60};
// After accept fails for lack of descriptors, the sockets rest this long.
inline constexpr std::chrono::milliseconds kAcceptRest{250};
// Connections taken from one socket per wake-up, so that a storm on one
// socket leaves the loop to everything else.
inline constexpr size_t kAcceptsPerWake = 16;
// When line changes were left out of the log, the state is told once it has
// held this long, so the log's last word on the line is never stale.
inline constexpr std::chrono::seconds kLineNoteDelay{1};

// At most kBurst messages of one kind per kSummaryInterval; the ones left
// out are counted and mentioned in the next one told.
class LogLimit {
public:
    bool allow(Clock::time_point now) {
        if (now - windowStart_ >= kSummaryInterval) {
            windowStart_ = now;
            told_ = 0;
        }
        if (told_ < kBurst) {
            ++told_;
            return true;
        }
        ++leftOut_;
        return false;
    }
    std::string leftOutNote() {
        if (leftOut_ == 0) return {};
        const std::string note = " (" + std::to_string(leftOut_) + " such messages left out before)";
        leftOut_ = 0;
        return note;
    }

private:
    static constexpr size_t kBurst = 20;
    Clock::time_point windowStart_{};
    size_t told_ = 0;
    size_t leftOut_ = 0;
};

class Server final : private MuxOutput {
    static constexpr uint32_t kUnwatched = UINT32_MAX;

public:
    Server(Options options, std::vector<Listener> listeners);
    ~Server() override;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until SIGTERM or SIGINT; returns the exit status. SIGHUP logs the
    // state and, when the line is down, tries to open it at once.
    int run();

private:
    struct Conn {
        int fd = -1;
        bool readOnly = false;
        bool readClosed = false;  // the client has shut down its sending side
        Bytes out;  // unsent bytes
        const char* dropReason = nullptr;  // set: closed at the end of the round
        std::string who;
        uint32_t watched = kUnwatched;  // events it is registered for
    };
    // Client events told in the next summary when not logged one by one.
    struct Counts {
        size_t connected = 0;
        size_t refused = 0;
        size_t dropped = 0;
        bool any() const { return connected + refused + dropped > 0; }
    };

    void toLine(const Bytes& frame) override;
    bool lineHasRoom() const override;
    size_t lineBytesWaiting() const override;
    void toClient(ClientId client, const Bytes& frame) override;
    void dropClient(ClientId client, const char* why) override;

    void watch(int fd, uint64_t tag, uint32_t events, uint32_t& registered);
    void updateWatches(Clock::time_point now);
    void accept(const Listener& listener, Clock::time_point now);
    size_t clientsOn(bool readOnly) const { return clientCount_[readOnly ? 1 : 0]; }
    bool makeRoom(bool readOnly, Clock::time_point now);
    void refuse(int fd, bool readOnly, size_t limit, Clock::time_point now);
    void logLineChange(bool up, const std::string& text, Clock::time_point now);
    void tellLineState(Clock::time_point now);
    void feedWatchdog(Clock::time_point now);
    void readClient(ClientId id, Conn& conn, Clock::time_point now);
    void flush(Conn& conn);
    void flushLine(Clock::time_point now);
    void readLine(Clock::time_point now);
    void lineDown(const char* why, Clock::time_point now);
    void tryOpenLine(Clock::time_point now);
    void reapDropped(Clock::time_point now);
    bool onSignal(Clock::time_point now);
    void count(size_t& counter, Clock::time_point now);
    void summarise(Clock::time_point now, bool force);
    void reportStatus(bool ready);
    int pollTimeoutMs(Clock::time_point now) const;
    void log(bool always, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    Options options_;
    std::vector<Listener> listeners_;
    Multiplexer mux_{*this};
    krm5830::platform::Port line_;
    Bytes lineOut_;                  // requests the line has not taken yet
    Clock::time_point lineMoved_{};  // the line last took bytes (or the queue filled)
    bool lineFailed_ = false;        // a write to the line failed during this round
    int lineError_ = 0;              // errno of the failure
    std::string linePath_;           // the device open (or last open)
    LogLimit lineLog_;
    Clock::time_point retryAt_{};
    krm5830::Backoff backoff_;       // the library's reopening waits, the same for the service
    bool openFailureTold_ = false;
    Clock::time_point openFailureToldAt_{};
    Clock::time_point acceptRestUntil_{};
    bool acceptFailureTold_ = false;
    Clock::time_point acceptFailureToldAt_{};
    std::map<ClientId, Conn> conns_;
    size_t clientCount_[2] = {0, 0};  // connections not yet reaped: full-access, read-only
    ClientId nextId_ = 1;
    std::optional<bool> lineToldUp_;     // the line's state as the log last told it
    std::optional<Clock::time_point> lineNoteDue_;  // a left-out change is to be told then
    std::chrono::microseconds watchdogInterval_{0};  // 0: systemd's watchdog is off
    Clock::time_point watchdogDue_{};
    int signalFd_ = -1;
    int epollFd_ = -1;
    std::vector<uint32_t> listenersWatched_;
    uint32_t lineWatched_ = kUnwatched;
    Counts counts_;
    Clock::time_point summaryDue_{};
    bool statusLineUp_ = false;
    size_t statusClients_ = 0;
};

}  // namespace krm5830d
