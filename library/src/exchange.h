/* SPDX-License-Identifier: MIT */
// The one request/reply procedure behind every request export: lock, port
// check, the command's own argument checks, encode, reset the command's slot,
// write, wait for the reply, read the slot. Free of system calls: the line is
// reached through a Transport.
//
// One asker per reply: after a request expires without a reply, the next
// request for that command is not sent until the late reply has come (and is
// discarded) or a grace period of one wait from the expiry has passed, so a
// late reply never completes a later request.
//
// A reply whose first byte came before its request was written answers an
// earlier request (a duplicate, a late reply): it is never taken.
//
// Through the service the service keeps each request's time (it may first
// wait there for its key) and says when it timed out, so the call waits for
// that verdict, bounded by kServiceWait in case the service itself stalls.
// A service that takes request ids (see service_frames.h) gets each request
// with an id and answers with it: only the reply or verdict with the waiting
// request's id ends it, so no grace after an expiry is needed there and a
// call ends at most kServiceWait after it took its turn.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "frame.h"
#include "krm5830.h"
#include "slots.h"

namespace krm5830 {

class Transport {
public:
    virtual ~Transport() = default;
    // The link is connected (its line may be away for a while).
    virtual bool isOpen() const = 0;
    // The line is there now: a reply can come over it.
    virtual bool lineUp() const { return isOpen(); }
    virtual bool write(const uint8_t* data, size_t len) = 0;
    // The far end takes requests with ids (a service of protocol 2).
    virtual bool takesIds() const { return false; }
};

inline constexpr std::chrono::milliseconds kReplyTimeout{1000};
// Longer than the service's longest time for a request (a wait for its key
// plus the reply time).
inline constexpr std::chrono::milliseconds kServiceWait{4000};

// Data bytes of one request, built by the command before encoding.
struct RequestData {
    uint8_t bytes[kMaxBody - 4] = {};
    size_t len = 0;
};

class Exchanger {
public:
    Exchanger(SlotStore& slots, Transport& transport,
              std::chrono::milliseconds timeout = kReplyTimeout)
        : slots_(slots), transport_(transport), wait_(timeout.count()) {}

    // How long a call waits for its reply: the reply timeout on a direct
    // line, kServiceWait through the service. Any thread.
    void setWait(std::chrono::milliseconds wait) { wait_.store(wait.count(), std::memory_order_relaxed); }
    // A new line (connected, or reopened): no late reply of the old one can
    // come. Any thread; takes no lock.
    void lineChanged() { line_.fetch_add(1, std::memory_order_relaxed); }
    // Requests written so far (counted as each one starts out): the receiver
    // stamps each frame's first byte with it. Any thread.
    uint32_t requestsWritten() const { return written_.load(); }

    // check(): KRM5830_OK to go on, else the result to return (nothing sent).
    // build(RequestData&): fills the data bytes.
    // finish(const SlotReply&): turns the slot into the result, writing outputs.
    template <class Check, class Build, class Finish>
    int run(uint8_t group, uint8_t kind, uint8_t command, Check&& check, Build&& build,
            Finish&& finish) {
        std::lock_guard lock(mutex_);
        ResponseSlot* slot = slots_.find(group, kind, command);
        if (slot == nullptr) return KRM5830_E_PORT;  // not a catalogue command
        if (!transport_.isOpen()) return KRM5830_E_PORT;
        if (const int rc = check(); rc != KRM5830_OK) return rc;
        RequestData request;
        build(request);
        if (const int rc = sendAndWait(group, kind, command, request, *slot, slots_.indexOf(slot));
            rc != KRM5830_OK)
            return rc;
        const SlotReply reply = slot->snapshot();
        if (reply.status < 0) return reply.status;
        return finish(reply);
    }

private:
    using Clock = std::chrono::steady_clock;
    // A request that expired: its reply may still come until `until`, over
    // the line it was sent on.
    struct Expired {
        bool due = false;
        uint32_t line = 0;
        Clock::time_point until{};
    };

    int sendAndWait(uint8_t group, uint8_t kind, uint8_t command, const RequestData& request,
                    ResponseSlot& slot, size_t index);
    void awaitLateReply(ResponseSlot& slot, Expired& expired);
    uint16_t nextId();

    std::mutex mutex_;
    SlotStore& slots_;
    Transport& transport_;
    std::atomic<std::chrono::milliseconds::rep> wait_;
    std::atomic<uint32_t> line_{0};
    std::atomic<uint32_t> written_{0};
    uint16_t lastId_ = 0;                        // under mutex_
    std::array<Expired, kSlotCount> expired_{};  // under mutex_
};

}  // namespace krm5830
