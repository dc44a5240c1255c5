// SPDX-License-Identifier: MIT
#include "multiplexer.h"

#include <algorithm>

#include "service_frames.h"
#include "slots.h"

namespace krm5830d {

using namespace krm5830;

namespace {

// Packs the three bytes into one map key: group 0x02, kind 0x01, command 0x10 give 0x020110.
// keyByte takes them out again with shifts 16, 8 and 0.
uint32_t keyOf(uint8_t group, uint8_t kind, uint8_t command) {
    return static_cast<uint32_t>(group) << 16 | static_cast<uint32_t>(kind) << 8 | command;
}

uint8_t keyByte(uint32_t key, int shift) { return static_cast<uint8_t>(key >> shift); }

// Re-encoded from the decoded frame, so only well-formed frames travel on. A
// frame longer than the codec writes is cut to its first kMaxBody bytes; no
// catalogue reply is that long, and a cut reply still has the wrong length.
Bytes encode(uint8_t group, uint8_t kind, uint8_t command, const uint8_t* data, size_t len) {
    uint8_t wire[kMaxFrame];
    const size_t n = encodeFrame(group, kind, command, data, len, wire);
    return Bytes(wire, wire + n);
}

Bytes encode(const Frame& frame) {
    return encode(frame.group, frame.kind, frame.command, frame.data, frame.dataLen);
}

}  // namespace

Bytes serviceNotice(uint8_t notice, std::initializer_list<uint8_t> data) {
    return encode(kServiceGroup, kServiceKind, notice, data.begin(), data.size());
}

void Multiplexer::addClient(ClientId client, bool readOnly) {
    auto state = std::make_unique<Client>();
    state->readOnly = readOnly;
    clients_[client] = std::move(state);
    // Sent after the client is stored, so the line state is the first frame the multiplexer sends
    // it.
    out_.toClient(client, serviceNotice(kNoticeLineState, {lineUp_ ? kServiceLineUp : kServiceLineDown}));
}

void Multiplexer::removeClient(ClientId client) {
    for (auto& [key, entry] : keys_) {
        // The line still owes the reply; it is dropped when it comes.
        if (entry.owner == client) entry.owner.reset();
        std::erase_if(entry.waiting, [&](const Waiting& w) { return w.client == client; });
    }
    clients_.erase(client);
}

void Multiplexer::clientBytes(ClientId id, const uint8_t* data, size_t len, Clock::time_point now) {
    const auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = *it->second;
    for (size_t i = 0; i < len; ++i) {
        // Every byte counts towards sinceFrame; when a frame ends, whatever an accepted request
        // did not account for becomes garbage. Three stray bytes and a 7-byte request make
        // sinceFrame 10 and used 7, so garbage grows by 3. A refused or damaged frame leaves used
        // at 0 and counts in full.
        ++client.sinceFrame;
        const int result = client.reader.push(data[i]);
        if (result != FrameReader::kNeedMore) {
            size_t used = 0;
            if (result == kDecodeOk && acceptRequest(id, client, client.reader.frame(), now))
                used = encode(client.reader.frame()).size();
            client.garbage += client.sinceFrame - std::min(used, client.sinceFrame);
            client.sinceFrame = 0;
        }
        // Bytes outside any frame never end one: they count while they come.
        if (client.garbage + client.sinceFrame > kMaxGarbage + kMaxFrame ||
            client.garbage > kMaxGarbage) {
            // `client` is still in use here and in the calls above, so the output must only mark
            // the client and call removeClient later, not from inside this call.
            out_.dropClient(id, "sent too many bytes that are not requests");
            return;
        }
    }
}

// True means the request was dealt with, even if the answer was a refusal or a not-sent notice.
// False makes clientBytes count its bytes as garbage, and the client gets no answer.
bool Multiplexer::acceptRequest(ClientId id, Client& client, const Frame& frame, Clock::time_point now) {
    if (frame.kind != kKindQuery && frame.kind != kKindSet) return false;
    if (findSlot(frame.group, frame.kind, frame.command) < 0) return false;  // not a catalogue request
    const uint32_t key = keyOf(frame.group, frame.kind, frame.command);
    // A set on a read-only connection is answered here with a single zero byte under its own key
    // and never reaches the line.
    if (client.readOnly && frame.kind == kKindSet) {
        const uint8_t refused = 0;
        out_.toClient(id, encode(frame.group, frame.kind, frame.command, &refused, 1));
        return true;
    }
    if (!lineUp_) {
        notSent(id, key);
        return true;
    }
    const auto busy = keys_.find(key);
    // The repeat replaces the request in progress and restarts its lifetime. pending is not
    // raised, because the key will be settled once for this owner.
    if (busy != keys_.end() && busy->second.owner == id) {
        // The same client asks again after its own wait ended: a fresh request.
        send(busy->second, id, encode(frame), now);
        return true;
    }
    // With eight requests pending, a ninth is refused unless it repeats one this client already
    // owns.
    if (client.pending >= kMaxPendingPerClient) return false;
    ++client.pending;
    if (busy == keys_.end()) {
        send(keys_[key], id, encode(frame), now);
    } else {
        // The waiter's time runs from when it asked. If A is sent at 0 ms and B queues at 300 ms,
        // B gives up at 1300 ms; should A go unanswered, B is sent when the key expires at 1000
        // ms.
        busy->second.waiting.push_back({id, encode(frame), now + kRequestLifetime});
    }
    return true;
}

void Multiplexer::send(Key& entry, ClientId client, const Bytes& frame, Clock::time_point now) {
    entry.owner = client;
    entry.expires = now + kRequestLifetime;
    out_.toLine(frame);
}

void Multiplexer::lineBytes(const uint8_t* data, size_t len, Clock::time_point now) {
    for (size_t i = 0; i < len; ++i) {
        if (lineReader_.push(data[i]) != kDecodeOk) continue;
        const Frame& frame = lineReader_.frame();
        // Events answer no request, so they go to every client and leave the keys alone.
        if (frame.kind == kKindEvent) {
            fanOut(encode(frame));
            continue;
        }
        if (frame.group == kServiceGroup) continue;
        const uint32_t key = keyOf(frame.group, frame.kind, frame.command);
        const auto it = keys_.find(key);
        if (it == keys_.end()) continue;  // nobody asked: dropped, as the library drops it
        // An owner that has left gets nothing, but its reply still ends the request and frees the
        // key below.
        if (const auto owner = it->second.owner) {
            out_.toClient(*owner, encode(frame));
            settle(*owner);
        }
        release(key, now);
    }
}

// Passes the key to the first waiter whose time has not run out, or erases it when there is none.
// The previous owner must be settled before the call, since send overwrites the owner.
void Multiplexer::release(uint32_t key, Clock::time_point now) {
    Key& entry = keys_[key];
    while (!entry.waiting.empty()) {
        Waiting next = std::move(entry.waiting.front());
        entry.waiting.pop_front();
        if (next.gaveUp > now) {
            send(entry, next.client, next.frame, now);
            return;
        }
        settle(next.client);  // its caller has timed out already
    }
    keys_.erase(key);
}

void Multiplexer::tick(Clock::time_point now) {
    // Expired keys are collected first because release may erase from keys_, which would break the
    // loop over it.
    std::vector<uint32_t> expired;
    for (const auto& [key, entry] : keys_)
        if (entry.expires <= now) expired.push_back(key);
    for (const uint32_t key : expired) {
        Key& entry = keys_[key];
        if (entry.owner) settle(*entry.owner);
        entry.owner.reset();
        release(key, now);
    }
}

// Empty when no request is outstanding; the caller then needs no timer for tick.
std::optional<Clock::time_point> Multiplexer::nextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& [key, entry] : keys_)
        if (!next || entry.expires < *next) next = entry.expires;
    return next;
}

void Multiplexer::setLineUp(bool up, Clock::time_point) {
    if (up == lineUp_) return;
    lineUp_ = up;
    if (!up) {
        for (const auto& [key, entry] : keys_) {
            // The not-sent notices go out before the line-state notice, so a client learns what
            // became of its requests first. toClient must not change keys_ while this loop runs.
            if (entry.owner) notSent(*entry.owner, key);
            for (const auto& w : entry.waiting) notSent(w.client, key);
        }
        keys_.clear();
        for (auto& [id, client] : clients_) client->pending = 0;
        // Half a frame from before the break must not be joined to the first bytes after it.
        lineReader_.reset();
    }
    fanOut(serviceNotice(kNoticeLineState, {up ? kServiceLineUp : kServiceLineDown}));
}

void Multiplexer::settle(ClientId client) {
    const auto it = clients_.find(client);
    // The client may have left, and setLineUp may have zeroed its count, so both are checked
    // before counting down.
    if (it != clients_.end() && it->second->pending > 0) --it->second->pending;
}

void Multiplexer::notSent(ClientId client, uint32_t key) {
    out_.toClient(client, serviceNotice(kNoticeNotSent, {keyByte(key, 16), keyByte(key, 8), keyByte(key, 0)}));
}

void Multiplexer::fanOut(const Bytes& frame) {
    for (const auto& [id, client] : clients_) out_.toClient(id, frame);
}

}  // namespace krm5830d
