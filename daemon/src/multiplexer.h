/* SPDX-License-Identifier: MIT */
// The service's routing between many clients and the one MCU line, free of
// system calls: the server feeds it bytes, line changes and the time, and it
// answers through a MuxOutput. Requests are keyed by reply key (group, kind,
// command) as the library's slots are; one request per key is on the line at
// a time, so a reply only ever goes to a client that asked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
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
    virtual void toClient(ClientId client, const Bytes& frame) = 0;
    // The client broke the rules; the server closes it and calls removeClient.
    virtual void dropClient(ClientId client, const char* why) = 0;
};

// How long a request owns its key: the library's own reply timeout.
inline constexpr std::chrono::milliseconds kRequestLifetime{1000};
// Bytes a client may send outside accepted requests before it is dropped.
inline constexpr size_t kMaxGarbage = 4096;
// Requests of one client on the line or waiting for their key at once.
inline constexpr size_t kMaxPendingPerClient = 8;

// A frame in the service's own group (see service_frames.h).
Bytes serviceNotice(uint8_t notice, std::initializer_list<uint8_t> data);

class Multiplexer {
public:
    explicit Multiplexer(MuxOutput& out) : out_(out) {}

    // Tells the new client the line's state.
    void addClient(ClientId client, bool readOnly);
    void removeClient(ClientId client);
    void clientBytes(ClientId client, const uint8_t* data, size_t len, Clock::time_point now);
    void lineBytes(const uint8_t* data, size_t len, Clock::time_point now);
    // Every client hears of a change; going down answers every request at once.
    void setLineUp(bool up, Clock::time_point now);
    bool lineUp() const { return lineUp_; }
    // Frees keys whose request went unanswered for kRequestLifetime.
    void tick(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;
    size_t clientCount() const { return clients_.size(); }

private:
    struct Client {
        bool readOnly = false;
        krm5830::FrameReader reader;
        size_t sinceFrame = 0;  // bytes pushed since the last frame ended
        size_t garbage = 0;
        size_t pending = 0;
    };
    struct Waiting {
        ClientId client;
        Bytes frame;
        Clock::time_point gaveUp;  // the client's own wait has ended by then
    };
    struct Key {
        std::optional<ClientId> owner;  // empty once the owner has left
        Clock::time_point expires;
        std::deque<Waiting> waiting;
    };

    bool acceptRequest(ClientId id, Client& client, const krm5830::Frame& frame, Clock::time_point now);
    void send(Key& entry, ClientId client, const Bytes& frame, Clock::time_point now);
    // The key's request is over: the next live waiter goes on the line.
    void release(uint32_t key, Clock::time_point now);
    void settle(ClientId client);
    void notSent(ClientId client, uint32_t key);
    void fanOut(const Bytes& frame);

    MuxOutput& out_;
    bool lineUp_ = false;
    std::map<ClientId, std::unique_ptr<Client>> clients_;
    std::map<uint32_t, Key> keys_;
    krm5830::FrameReader lineReader_;
};

}  // namespace krm5830d
