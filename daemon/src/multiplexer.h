/* SPDX-License-Identifier: MIT */
// The service's routing between many clients and the one MCU line, free of
// system calls: the server feeds it bytes, line changes and the time, and it
// answers through a MuxOutput. Requests are keyed by reply key (group, kind,
// command) as the library's slots are.
//
// One asker per reply: one request per key is on the line at a time, and a
// reply goes only to the request that caused it, as far as the protocol lets
// anyone know. A request that got no reply in time keeps its key reserved
// until its late reply has come (and is dropped) or kLateReplyGrace has
// passed; a reply read before the current request went out, or with no live
// asker, is dropped. Repeats of a key wait like any other request.
//
// The service, not the client, decides when a request has failed: each
// request has a full reply time once it is on the line, however long it
// waited for its key, and its asker is told (a timed-out notice) when that
// time or its wait for the key runs out. A client never gives up on a
// request the service may still answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "frame.h"
#include "frame_reader.h"

namespace krm5830d {

using ClientId = uint64_t;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

class MuxOutput {
public:
    virtual ~MuxOutput() = default;
    virtual void toLine(const Bytes& frame) = 0;
    // Whether the line takes another request now. When it said no, the server
    // calls Multiplexer::lineReady once it has room again.
    virtual bool lineHasRoom() const = 0;
    // Bytes that have arrived on the line but not yet reached lineBytes: they
    // came before a request written now.
    virtual size_t lineBytesWaiting() const { return 0; }
    virtual void toClient(ClientId client, const Bytes& frame) = 0;
    // The client broke the rules; the server closes it and calls removeClient.
    virtual void dropClient(ClientId client, const char* why) = 0;
};

// How long a request on the line waits for its reply: the MCU's reply time,
// as in the library's direct mode.
inline constexpr std::chrono::milliseconds kRequestLifetime{1000};
// How long after that a key stays reserved for the late reply.
inline constexpr std::chrono::milliseconds kLateReplyGrace{1000};
// How long a request may wait to go out (for its key or room on the line):
// enough for one request before it to run its course, late reply included,
// with room for the loop's wake-up.
inline constexpr std::chrono::milliseconds kMaxWaitToSend = kRequestLifetime + kLateReplyGrace + std::chrono::milliseconds(100);
// The longest a request spends in the service before it is answered, or its
// asker told that it timed out; the library waits a little longer than this.
inline constexpr std::chrono::milliseconds kMaxRequestTime = kMaxWaitToSend + kRequestLifetime;
// How long the line must be quiet after a reply before the next request of
// its key goes out, on a paced line: a few byte times at 115200 baud.
inline constexpr std::chrono::microseconds kQuietAfterReply{300};
// A frame that came over several reads at this much per byte or more shows
// that the line paces its bytes (115200 baud: 87 us a byte).
inline constexpr std::chrono::microseconds kPacedByteTime{40};
// Bytes a client may send outside accepted requests before it is dropped.
inline constexpr size_t kMaxGarbage = 4096;
// Requests of one client on the line or waiting for their key at once.
inline constexpr size_t kMaxPendingPerClient = 8;
// Requests of one key a read-only client may have on the line or waiting.
inline constexpr size_t kMaxReadOnlyPerKey = 2;

// A frame in the service's own group (see service_frames.h).
Bytes serviceNotice(uint8_t notice, std::initializer_list<uint8_t> data);

// Whether a read-only client may send `frame`: a query of exactly the shape
// the library sends for it.
bool isLibraryQuery(const krm5830::Frame& frame);

class Multiplexer {
public:
    explicit Multiplexer(MuxOutput& out) : out_(out) {}

    // Tells the new client the line's state.
    void addClient(ClientId client, bool readOnly);
    void removeClient(ClientId client, Clock::time_point now);
    void clientBytes(ClientId client, const uint8_t* data, size_t len, Clock::time_point now);
    void lineBytes(const uint8_t* data, size_t len, Clock::time_point now);
    // The line has room again: requests that waited for it go out, one client at a time.
    void lineReady(Clock::time_point now);
    // Every client hears of a change; going down answers every request at once.
    void setLineUp(bool up, Clock::time_point now);
    bool lineUp() const { return lineUp_; }
    // Ends waits and reservations whose time is up.
    void tick(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;
    size_t clientCount() const { return clients_.size(); }
    // Requests of the client not yet answered (on the line or waiting).
    size_t pending(ClientId client) const;

private:
    // Who asked: the client and, when it sent one, its request id.
    struct Asker {
        ClientId client = 0;
        std::optional<uint16_t> id;
    };
    struct Client {
        bool readOnly = false;
        krm5830::FrameReader reader;
        size_t sinceFrame = 0;  // bytes pushed since the last frame ended
        size_t garbage = 0;
        size_t pending = 0;
        uint64_t lastServed = 0;      // when it last took a key (a count of takings)
        std::deque<uint32_t> unsent;  // keys it holds that wait for room on the line
        std::vector<std::pair<Asker, uint32_t>> refusedSets;  // read-only sets, answered once its bytes are read
    };
    struct Waiting {
        Asker asker;
        bool readOnly;
        Bytes frame;
        Clock::time_point gaveUp;  // it may not wait to go out past this
    };
    enum class State { Queued, OnLine, Reserved };
    struct Key {
        State state = State::Queued;
        std::optional<Asker> owner;  // the live asker; empty once it left
        Bytes frame;                 // while queued
        // Queued: the latest it may go out; on the line: its reply time ends;
        // reserved: the grace ends.
        Clock::time_point deadline;
        uint64_t sentAt = 0;         // line bytes read before the request went out
        std::deque<Waiting> waiting;  // in the order they came
    };

    // The frame's length on the wire when it is taken (answered, sent or
    // queued), else 0: it counts as garbage.
    size_t acceptRequest(ClientId id, Client& client, const krm5830::Frame& frame, Clock::time_point now);
    bool withinLimits(ClientId id, const Client& client, uint32_t key) const;
    void claim(uint32_t key, Key& entry, const Asker& asker, Bytes frame, Clock::time_point deadline);
    // Sends queued requests while the line has room, taking clients in turn.
    void pump(Clock::time_point now);
    // When a request of `key` may go out: once the line is quiet after its reply.
    Clock::time_point quietUntil(uint32_t key) const;
    // The key's request is over: the next live waiter takes it (callers pump).
    void release(uint32_t key, Clock::time_point now);
    // The waiter to serve next: full-access first, then the one served longest ago.
    std::deque<Waiting>::iterator nextWaiter(Key& entry);
    void expire(uint32_t key, Key& entry, Clock::time_point now);
    void settle(ClientId client);
    void reply(const Asker& asker, const krm5830::Frame& frame);
    // The asker's request is over without a reply: it is told so.
    void timedOut(const Asker& asker, uint32_t key);
    void notSent(const Asker& asker, uint32_t key);
    void verdict(const Asker& asker, uint32_t key, uint8_t plainNotice, uint8_t idNotice);
    void fanOut(const Bytes& frame);

    MuxOutput& out_;
    bool lineUp_ = false;
    std::map<ClientId, std::unique_ptr<Client>> clients_;
    std::map<uint32_t, Key> keys_;
    std::deque<ClientId> turns_;  // clients with queued requests, in turn
    uint64_t takings_ = 0;        // keys taken so far: the clients' lastServed
    uint64_t lineRead_ = 0;       // line bytes read so far
    uint64_t lineReads_ = 0;      // lineBytes calls so far
    uint64_t frameStart_ = 0;     // the index of the current line frame's start byte
    uint64_t frameStartRead_ = 0;  // the call it came in
    Clock::time_point frameStartAt_{};
    Clock::time_point lineHeardAt_{};  // the last bytes came
    std::optional<uint32_t> lastReplyKey_;  // the key of the last frame that ended
    bool paced_ = false;
    std::optional<Clock::time_point> heldUntil_;  // a request waits for the line to be quiet
    krm5830::FrameReader lineReader_;
};

}  // namespace krm5830d
