// SPDX-License-Identifier: MIT
#include "multiplexer.h"

#include <algorithm>

#include "exchange.h"
#include "service_frames.h"
#include "slots.h"

namespace krm5830d {

using namespace krm5830;

// The library waits for the service's verdict on a request a little longer
// than the service can take to give it.
static_assert(kMaxRequestTime < kServiceWait);

namespace {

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

bool isLibraryQuery(const Frame& frame) {
    // GetGsensorData's request: first register 0-57, count 1-127.
    constexpr uint8_t kGsensorRead = 35, kLastRegister = 57, kMaxRead = 127;
    if (frame.kind != kKindQuery || findSlot(frame.group, frame.kind, frame.command) < 0) return false;
    if (frame.group == 0 && frame.command == kGsensorRead)
        return frame.dataLen == 2 && frame.data[0] <= kLastRegister && frame.data[1] >= 1 && frame.data[1] <= kMaxRead;
    return frame.dataLen == 0;
}

void Multiplexer::addClient(ClientId client, bool readOnly) {
    auto state = std::make_unique<Client>();
    state->readOnly = readOnly;
    clients_[client] = std::move(state);
    out_.toClient(client, serviceNotice(kNoticeLineState, {lineUp_ ? kServiceLineUp : kServiceLineDown}));
}

void Multiplexer::removeClient(ClientId client, Clock::time_point now) {
    if (clients_.erase(client) == 0) return;
    std::erase(turns_, client);
    std::vector<uint32_t> unsent;
    for (auto& [key, entry] : keys_) {
        std::erase_if(entry.waiting, [&](const Waiting& w) { return w.client == client; });
        if (entry.owner != client) continue;
        // A request on the line still owes its reply, which is dropped when it comes.
        entry.owner.reset();
        if (entry.state == State::Queued) unsent.push_back(key);
    }
    for (const uint32_t key : unsent) release(key, now);
}

size_t Multiplexer::pending(ClientId client) const {
    const auto it = clients_.find(client);
    return it == clients_.end() ? 0 : it->second->pending;
}

void Multiplexer::clientBytes(ClientId id, const uint8_t* data, size_t len, Clock::time_point now) {
    const auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = *it->second;
    for (size_t i = 0; i < len; ++i) {
        ++client.sinceFrame;
        const int result = client.reader.push(data[i]);
        if (result != FrameReader::kNeedMore) {
            size_t used = 0;
            if (result == kDecodeOk) used = acceptRequest(id, client, client.reader.frame(), now);
            client.garbage += client.sinceFrame - std::min(used, client.sinceFrame);
            client.sinceFrame = 0;
        }
        // Bytes outside any frame never end one: they count while they come.
        if (client.garbage + client.sinceFrame > kMaxGarbage + kMaxFrame ||
            client.garbage > kMaxGarbage) {
            out_.dropClient(id, "sent too many bytes that are not requests");
            return;
        }
    }
}

size_t Multiplexer::acceptRequest(ClientId id, Client& client, const Frame& frame, Clock::time_point now) {
    if (frame.kind != kKindQuery && frame.kind != kKindSet) return 0;
    if (findSlot(frame.group, frame.kind, frame.command) < 0) return 0;  // not a catalogue request
    const uint32_t key = keyOf(frame.group, frame.kind, frame.command);
    Bytes wire = encode(frame);
    const size_t used = wire.size();
    if (client.readOnly) {
        if (frame.kind == kKindSet) {
            const uint8_t refused = 0;
            out_.toClient(id, encode(frame.group, frame.kind, frame.command, &refused, 1));
            return used;
        }
        if (!isLibraryQuery(frame)) return 0;
    }
    if (!lineUp_) {
        notSent(id, key);
        return used;
    }
    // Repeats of a key count as well: they wait like any other request.
    if (client.pending >= kMaxPendingPerClient) return 0;
    ++client.pending;
    const auto [it, fresh] = keys_.try_emplace(key);
    if (fresh) {
        claim(key, it->second, id, std::move(wire), now + kMaxWaitToSend);
        pump(now);
    } else {
        it->second.waiting.push_back({id, std::move(wire), now + kMaxWaitToSend});
    }
    return used;
}

void Multiplexer::claim(uint32_t key, Key& entry, ClientId client, Bytes frame, Clock::time_point deadline) {
    entry.state = State::Queued;
    entry.owner = client;
    entry.frame = std::move(frame);
    entry.deadline = deadline;
    Client& c = *clients_.at(client);
    if (c.unsent.empty()) turns_.push_back(client);
    c.unsent.push_back(key);
}

void Multiplexer::pump(Clock::time_point now) {
    while (!turns_.empty() && out_.lineHasRoom()) {
        const ClientId id = turns_.front();
        turns_.pop_front();
        Client& client = *clients_.at(id);
        const uint32_t key = client.unsent.front();
        client.unsent.pop_front();
        if (!client.unsent.empty()) turns_.push_back(id);
        Key& entry = keys_.at(key);
        entry.state = State::OnLine;
        entry.deadline = now + kRequestLifetime;
        entry.sentBatch = lineBatch_;
        out_.toLine(entry.frame);
        entry.frame = Bytes();
    }
}

void Multiplexer::lineReady(Clock::time_point now) { pump(now); }

void Multiplexer::lineBytes(const uint8_t* data, size_t len, Clock::time_point now) {
    ++lineBatch_;
    for (size_t i = 0; i < len; ++i) {
        if (lineReader_.push(data[i]) != kDecodeOk) continue;
        const Frame& frame = lineReader_.frame();
        if (frame.kind == kKindEvent) {
            fanOut(encode(frame));
            continue;
        }
        if (frame.group == kServiceGroup) continue;
        const uint32_t key = keyOf(frame.group, frame.kind, frame.command);
        const auto it = keys_.find(key);
        if (it == keys_.end()) continue;  // nobody asked: dropped, as the library drops it
        Key& entry = it->second;
        if (entry.state == State::Queued) continue;  // not sent yet: not its reply
        // Read in the same batch as the request went out: an earlier reply's copy.
        if (entry.state == State::OnLine && entry.sentBatch >= lineBatch_) continue;
        if (entry.state == State::OnLine && entry.owner) {
            out_.toClient(*entry.owner, encode(frame));
            settle(*entry.owner);
        }
        release(key, now);  // a reserved key's late reply ends the reservation, unread
    }
}

void Multiplexer::release(uint32_t key, Clock::time_point now) {
    const auto it = keys_.find(key);
    Key& entry = it->second;
    while (!entry.waiting.empty()) {
        Waiting next = std::move(entry.waiting.front());
        entry.waiting.pop_front();
        if (next.gaveUp > now) {
            claim(key, entry, next.client, std::move(next.frame), next.gaveUp);
            pump(now);
            return;
        }
        timedOut(next.client, key);  // its wait to go out is over
    }
    keys_.erase(it);
}

void Multiplexer::tick(Clock::time_point now) {
    std::vector<uint32_t> due;
    for (auto& [key, entry] : keys_) {
        while (!entry.waiting.empty() && entry.waiting.front().gaveUp <= now) {
            timedOut(entry.waiting.front().client, key);
            entry.waiting.pop_front();
        }
        if (entry.deadline <= now) due.push_back(key);
    }
    for (const uint32_t key : due) expire(key, keys_.at(key), now);
}

void Multiplexer::expire(uint32_t key, Key& entry, Clock::time_point now) {
    if (entry.state == State::Reserved) {
        release(key, now);
        return;
    }
    if (entry.owner) {
        timedOut(*entry.owner, key);
        if (entry.state == State::Queued) {
            auto& unsent = clients_.at(*entry.owner)->unsent;
            std::erase(unsent, key);
            if (unsent.empty()) std::erase(turns_, *entry.owner);
        }
    }
    entry.owner.reset();
    if (entry.state == State::Queued) {
        release(key, now);  // never sent: nothing will come back for it
        return;
    }
    entry.state = State::Reserved;
    entry.deadline += kLateReplyGrace;
    if (entry.deadline <= now) release(key, now);  // the grace is over too
}

std::optional<Clock::time_point> Multiplexer::nextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& [key, entry] : keys_) {
        if (!next || entry.deadline < *next) next = entry.deadline;
        if (!entry.waiting.empty() && entry.waiting.front().gaveUp < *next) next = entry.waiting.front().gaveUp;
    }
    return next;
}

void Multiplexer::setLineUp(bool up, Clock::time_point) {
    if (up == lineUp_) return;
    lineUp_ = up;
    if (!up) {
        for (const auto& [key, entry] : keys_) {
            if (entry.owner) notSent(*entry.owner, key);
            for (const auto& w : entry.waiting) notSent(w.client, key);
        }
        keys_.clear();
        turns_.clear();
        for (auto& [id, client] : clients_) {
            client->pending = 0;
            client->unsent.clear();
        }
        lineReader_.reset();
    }
    fanOut(serviceNotice(kNoticeLineState, {up ? kServiceLineUp : kServiceLineDown}));
}

void Multiplexer::settle(ClientId client) {
    const auto it = clients_.find(client);
    if (it != clients_.end() && it->second->pending > 0) --it->second->pending;
}

void Multiplexer::timedOut(ClientId client, uint32_t key) {
    settle(client);
    out_.toClient(client, serviceNotice(kNoticeTimedOut, {keyByte(key, 16), keyByte(key, 8), keyByte(key, 0)}));
}

void Multiplexer::notSent(ClientId client, uint32_t key) {
    out_.toClient(client, serviceNotice(kNoticeNotSent, {keyByte(key, 16), keyByte(key, 8), keyByte(key, 0)}));
}

void Multiplexer::fanOut(const Bytes& frame) {
    for (const auto& [id, client] : clients_) out_.toClient(id, frame);
}

}  // namespace krm5830d
