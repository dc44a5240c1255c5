/* SPDX-License-Identifier: MIT */
// The one request/reply procedure behind every request export: lock, reset
// the command's slot, port check, the command's own argument checks, encode,
// write, wait for the reply, read the slot. Free of system calls: the line is
// reached through a Transport.
#pragma once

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
    virtual bool isOpen() const = 0;
    virtual bool write(const uint8_t* data, size_t len) = 0;
};

inline constexpr std::chrono::milliseconds kReplyTimeout{1000};

// Data bytes of one request, built by the command before encoding.
struct RequestData {
    uint8_t bytes[kMaxBody - 4] = {};
    size_t len = 0;
};

class Exchanger {
public:
    Exchanger(SlotStore& slots, Transport& transport,
              std::chrono::milliseconds timeout = kReplyTimeout)
        : slots_(slots), transport_(transport), timeout_(timeout) {}

    // check(): KRM5830_OK to go on, else the result to return (nothing sent).
    // build(RequestData&): fills the data bytes.
    // finish(const SlotReply&): turns the slot into the result, writing outputs.
    template <class Check, class Build, class Finish>
    int run(uint8_t group, uint8_t kind, uint8_t command, Check&& check, Build&& build,
            Finish&& finish) {
        std::lock_guard lock(mutex_);
        ResponseSlot* slot = slots_.find(group, kind, command);
        if (slot == nullptr) return KRM5830_E_PORT;  // not a catalogue command
        slot->reset();
        if (!transport_.isOpen()) return KRM5830_E_PORT;
        if (const int rc = check(); rc != KRM5830_OK) return rc;
        RequestData request;
        build(request);
        if (const int rc = sendAndWait(group, kind, command, request, *slot); rc != KRM5830_OK)
            return rc;
        const SlotReply reply = slot->snapshot();
        if (reply.status < 0) return reply.status;
        return finish(reply);
    }

private:
    int sendAndWait(uint8_t group, uint8_t kind, uint8_t command, const RequestData& request,
                    ResponseSlot& slot);

    std::mutex mutex_;
    SlotStore& slots_;
    Transport& transport_;
    std::chrono::milliseconds timeout_;
};

}  // namespace krm5830
