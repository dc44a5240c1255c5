// SPDX-License-Identifier: MIT
#include "multiplexer.h"

#include <algorithm>
#include <optional>

#include "exchange.h"
#include "service_frames.h"
#include "slots.h"

namespace krm5830d {

using namespace krm5830;

// The library waits for the service's verdict on a request a little longer
// than the service can take to give it.
static_assert(kMaxRequestTime < kServiceWait);

namespace {

// Shares one serial line among many clients by letting one request per key (group, kind and
// command) be out at a time. clientBytes decodes and admits requests; a request claims its key or
// waits behind the present owner, and pump sends claimed ones, a client at a time. lineBytes hands
// a reply to the key's owner, then release passes the key on. A key goes from Queued to OnLine
// and, if no reply comes in time, to Reserved until a late reply or the end of a grace period.
// turns_ must hold each client with unsent keys exactly once.
uint32_t keyOf(uint8_t group, uint8_t kind, uint8_t command) {
    return static_cast<uint32_t>(group) << 16 | static_cast<uint32_t>(kind) << 8 | command;
}

// Undoes keyOf: for key 0x010203 the shifts 16, 8 and 0 give group 1, kind 2 and command 3.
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

// An id envelope: [id_lo, id_hi, group, kind, command, data...].
Bytes envelope(uint8_t command, uint16_t id, const Frame& inner) {
    uint8_t body[kMaxBody];
    // Low byte first: id 0x1234 is sent as 0x34, 0x12.
    body[0] = static_cast<uint8_t>(id);
    body[1] = static_cast<uint8_t>(id >> 8);
    body[2] = inner.group;
    body[3] = inner.kind;
    body[4] = inner.command;
    // The id and the three inner header bytes take room in the body, so a very long inner frame
    // loses its tail here.
    const size_t len = std::min(inner.dataLen, kMaxBody - kIdBytes - 3);
    std::copy_n(inner.data, len, body + kIdBytes + 3);
    return encode(kServiceGroup, kServiceIdKind, command, body, kIdBytes + 3 + len);
}

// The request inside an id envelope, if `frame` is one.
std::optional<Frame> unwrapRequest(const Frame& frame, uint16_t& id) {
    if (frame.group != kServiceGroup || frame.kind != kServiceIdKind || frame.command != kIdRequest ||
        frame.dataLen < kIdBytes + 3)
        return std::nullopt;
    id = static_cast<uint16_t>(frame.data[0] | frame.data[1] << 8);
    Frame inner;
    inner.group = frame.data[2];
    inner.kind = frame.data[3];
    inner.command = frame.data[4];
    // Points into the received frame's own data, so the result may not be used after that frame's
    // buffer changes.
    inner.data = frame.data + kIdBytes + 3;
    inner.dataLen = frame.dataLen - kIdBytes - 3;
    return inner;
}

}  // namespace

Bytes serviceNotice(uint8_t notice, std::initializer_list<uint8_t> data) {
    return encode(kServiceGroup, kServiceKind, notice, data.begin(), data.size());
}

bool isLibraryQuery(const Frame& frame) {
    // GetGsensorData's request: first register 0-57, count 1-127.
    constexpr uint8_t kGsensorRead = 35, kLastRegister = 57, kMaxRead = 127;
    if (frame.kind != kKindQuery || findSlot(frame.group, frame.kind, frame.command) < 0) return false;
    // For example {57, 1} passes, while {58, 1} and {0, 0} do not.
    if (frame.group == 0 && frame.command == kGsensorRead)
        return frame.dataLen == 2 && frame.data[0] <= kLastRegister && frame.data[1] >= 1 && frame.data[1] <= kMaxRead;
    return frame.dataLen == 0;
}

void Multiplexer::addClient(ClientId client, bool readOnly) {
    auto state = std::make_unique<Client>();
    state->readOnly = readOnly;
    clients_[client] = std::move(state);
    // The version goes out first, then the line state.
    out_.toClient(client, serviceNotice(kNoticeVersion, {kServiceProtocolIds}));
    out_.toClient(client, serviceNotice(kNoticeLineState, {lineUp_ ? kServiceLineUp : kServiceLineDown}));
}

void Multiplexer::removeClient(ClientId client, Clock::time_point now) {
    if (clients_.erase(client) == 0) return;
    std::erase(turns_, client);
    // Keys are collected first because release may erase from keys_, which would upset the loop
    // over it.
    std::vector<uint32_t> unsent;
    for (auto& [key, entry] : keys_) {
        std::erase_if(entry.waiting, [&](const Waiting& w) { return w.asker.client == client; });
        if (!entry.owner || entry.owner->client != client) continue;
        // A request on the line still owes its reply, which is dropped when it comes.
        entry.owner.reset();
        if (entry.state == State::Queued) unsent.push_back(key);
    }
    // Both the owner and the waiting entries of this client must be gone by now: nextWaiter looks
    // up each waiter with clients_.at, which throws for a removed client.
    for (const uint32_t key : unsent) release(key, now);
    pump(now);
}

size_t Multiplexer::pending(ClientId client) const {
    const auto it = clients_.find(client);
    return it == clients_.end() ? 0 : it->second->pending;
}

void Multiplexer::clientBytes(ClientId id, const uint8_t* data, size_t len, Clock::time_point now) {
    const auto it = clients_.find(id);
    if (it == clients_.end()) return;
    Client& client = *it->second;
    bool dropped = false;
    for (size_t i = 0; i < len && !dropped; ++i) {
        ++client.sinceFrame;
        const int result = client.reader.push(data[i]);
        if (result != FrameReader::kNeedMore) {
            size_t used = 0;
            if (result == kDecodeOk) used = acceptRequest(id, client, client.reader.frame(), now);
            // Whatever the accepted request does not account for is garbage. Three stray bytes
            // before an 8-byte request make 11 bytes with 8 used, so 3 are added; if the request
            // is refused, all 11 are. The min keeps the unsigned subtraction from wrapping when
            // the re-encoded frame is longer than what arrived.
            client.garbage += client.sinceFrame - std::min(used, client.sinceFrame);
            client.sinceFrame = 0;
        }
        // Bytes outside any frame never end one: they count while they come.
        if (client.garbage + client.sinceFrame > kMaxGarbage + kMaxFrame || client.garbage > kMaxGarbage) {
            // `client` is still used below, so dropClient must leave its entry in clients_ until
            // this call has returned.
            out_.dropClient(id, "sent too many bytes that are not requests");
            dropped = true;
        }
    }
    // A read-only client's sets are answered once what it sent is read: while
    // it sends them they count toward its limit, as requests on the line do.
    std::vector<std::pair<Asker, uint32_t>> sets;
    sets.swap(client.refusedSets);
    for (const auto& [asker, key] : sets) {
        // Settled even for a dropped client; only the answer is left out.
        settle(asker.client);
        const uint8_t refused = 0;
        Frame ack;
        ack.group = keyByte(key, 16);
        ack.kind = keyByte(key, 8);
        ack.command = keyByte(key, 0);
        ack.data = &refused;
        ack.dataLen = 1;
        if (!dropped) reply(asker, ack);
    }
}

bool Multiplexer::withinLimits(ClientId id, const Client& client, uint32_t key) const {
    // Repeats of a key count as well: they wait like any other request.
    if (client.pending >= kMaxPendingPerClient) return false;
    if (!client.readOnly) return true;
    const auto it = keys_.find(key);
    if (it == keys_.end()) return true;
    const Key& entry = it->second;
    // The request that owns the key counts like those waiting behind it.
    size_t mine = entry.owner && entry.owner->client == id ? 1 : 0;
    for (const Waiting& w : entry.waiting) mine += w.asker.client == id ? 1 : 0;
    return mine < kMaxReadOnlyPerKey;
}

// Returns how many received bytes count as a proper request; 0 makes the caller treat the whole
// frame as garbage. A request that is answered at once with "not sent" still earns its bytes.
size_t Multiplexer::acceptRequest(ClientId id, Client& client, const Frame& received, Clock::time_point now) {
    Asker asker{id, std::nullopt};
    uint16_t requestId = 0;
    const std::optional<Frame> inner = unwrapRequest(received, requestId);
    if (inner) asker.id = requestId;
    const Frame& frame = inner ? *inner : received;
    if (frame.kind != kKindQuery && frame.kind != kKindSet) return 0;
    if (findSlot(frame.group, frame.kind, frame.command) < 0) return 0;  // not a catalogue request
    const uint32_t key = keyOf(frame.group, frame.kind, frame.command);
    Bytes wire = encode(frame);
    // The inner frame goes to the line, but the client is credited for the whole envelope it sent.
    const size_t used = inner ? encode(received).size() : wire.size();
    if (client.readOnly && frame.kind == kKindQuery && !isLibraryQuery(frame)) return 0;
    // A read-only client's set never reaches the line, so it gets the same refusal whether the
    // line is up or down.
    if (!lineUp_ && !(client.readOnly && frame.kind == kKindSet)) {
        notSent(asker, key);
        return used;
    }
    if (!withinLimits(id, client, key)) return 0;
    // Each increment is paired with one settle, or is wiped when the line goes down.
    ++client.pending;
    if (client.readOnly && frame.kind == kKindSet) {
        client.refusedSets.emplace_back(asker, key);
        return used;
    }
    const auto [it, fresh] = keys_.try_emplace(key);
    if (fresh) {
        claim(key, it->second, asker, std::move(wire), now + kMaxWaitToSend);
        pump(now);
    } else {
        // The wait is counted from arrival, for waiters and owners alike, so this list stays
        // ordered by gaveUp.
        it->second.waiting.push_back({asker, client.readOnly, std::move(wire), now + kMaxWaitToSend});
    }
    return used;
}

void Multiplexer::claim(uint32_t key, Key& entry, const Asker& asker, Bytes frame, Clock::time_point deadline) {
    entry.state = State::Queued;
    entry.owner = asker;
    entry.frame = std::move(frame);
    entry.deadline = deadline;
    Client& c = *clients_.at(asker.client);
    // A running count rather than a time: the lower the number, the longer ago the client last got
    // a key.
    c.lastServed = ++takings_;
    // Joins the round only with its first unsent key; a second entry in turns_ would let pump
    // reach an empty unsent list.
    if (c.unsent.empty()) turns_.push_back(asker.client);
    c.unsent.push_back(key);
}

Clock::time_point Multiplexer::quietUntil(uint32_t key) const {
    // The earliest time point means no wait. A pause applies only on a paced line and only to the
    // key of the latest reply; any further bytes from the line extend it.
    if (!paced_ || lastReplyKey_ != key) return Clock::time_point::min();
    return lineHeardAt_ + kQuietAfterReply;
}

void Multiplexer::pump(Clock::time_point now) {
    heldUntil_.reset();
    size_t held = 0;  // clients in a row whose next request must wait
    // Stops after a full round without a send. With A and B held and C free, held reaches 2, C's
    // send resets it to 0, and if C has nothing left, A and B are looked at once more before held
    // equals the two turns remaining.
    while (!turns_.empty() && held < turns_.size() && out_.lineHasRoom()) {
        const ClientId id = turns_.front();
        turns_.pop_front();
        Client& client = *clients_.at(id);
        // Only the oldest unsent key is considered, so a held request also holds the client's
        // later ones and they go out in the order claimed.
        const uint32_t key = client.unsent.front();
        if (const auto until = quietUntil(key); until > now) {
            turns_.push_back(id);
            ++held;
            if (!heldUntil_ || until < *heldUntil_) heldUntil_ = until;
            continue;
        }
        held = 0;
        client.unsent.pop_front();
        if (!client.unsent.empty()) turns_.push_back(id);
        Key& entry = keys_.at(key);
        entry.state = State::OnLine;
        entry.deadline = now + kRequestLifetime;
        // A position in the stream of bytes from the line. With 100 read and 12 more waiting it is
        // 112, so a frame that starts at byte 105 began before this request and cannot answer it.
        // It has to be taken before the frame is written.
        entry.sentAt = lineRead_ + out_.lineBytesWaiting();
        out_.toLine(entry.frame);
        entry.frame = Bytes();
    }
}

void Multiplexer::lineReady(Clock::time_point now) { pump(now); }

void Multiplexer::lineBytes(const uint8_t* data, size_t len, Clock::time_point now) {
    bool released = false;
    ++lineReads_;
    lineHeardAt_ = now;
    for (size_t i = 0; i < len; ++i) {
        const uint64_t index = lineRead_++;
        const int result = lineReader_.push(data[i]);
        // A start byte (re)starts a frame: its arrival is what counts.
        if (data[i] == kStartByte && lineReader_.inFrame()) {
            frameStart_ = index;
            frameStartRead_ = lineReads_;
            frameStartAt_ = now;
        }
        if (result != kDecodeOk) continue;
        // A frame spread over several reads shows the line's real pace: one that ends 10 bytes
        // after its start byte must have taken at least ten kPacedByteTime. The finding holds
        // until the line goes down.
        if (frameStartRead_ != lineReads_ && now - frameStartAt_ >= static_cast<int64_t>(index - frameStart_) * kPacedByteTime)
            paced_ = true;
        const Frame& frame = lineReader_.frame();
        if (frame.kind == kKindEvent) {
            fanOut(encode(frame));
            continue;
        }
        if (frame.group == kServiceGroup) continue;
        const uint32_t key = keyOf(frame.group, frame.kind, frame.command);
        // Noted even when nobody asked, since a stray reply also calls for the pause before its
        // key is sent again.
        lastReplyKey_ = key;
        const auto it = keys_.find(key);
        if (it == keys_.end()) continue;  // nobody asked: dropped, as the library drops it
        Key& entry = it->second;
        if (entry.state == State::Queued) continue;  // not sent yet: not its reply
        // Begun before the request went out: an earlier reply or its copy.
        if (entry.state == State::OnLine && frameStart_ < entry.sentAt) continue;
        // The owner is empty when the client left after its request went out; the reply is then
        // dropped, but it still frees the key.
        if (entry.state == State::OnLine && entry.owner) {
            reply(*entry.owner, frame);
            settle(entry.owner->client);
        }
        release(key, now);  // a reserved key's late reply ends the reservation, unread
        released = true;
    }
    // Sending waits until the whole read is parsed. A second copy of a reply in the same read then
    // finds the next request still Queued and is passed over, and lineRead_ is complete when pump
    // computes sentAt.
    if (released) pump(now);
}

// Full-access waiters come before read-only ones, and among equals the least recently served wins.
// With a read-only waiter served at 1 and full-access ones at 9 and 4, the one at 4 is chosen. On
// a tie the earlier arrival stays. Returns end() for an empty list.
std::deque<Multiplexer::Waiting>::iterator Multiplexer::nextWaiter(Key& entry) {
    auto best = entry.waiting.end();
    uint64_t bestServed = 0;
    for (auto w = entry.waiting.begin(); w != entry.waiting.end(); ++w) {
        const uint64_t served = clients_.at(w->asker.client)->lastServed;
        if (best == entry.waiting.end() || (best->readOnly && !w->readOnly) ||
            (best->readOnly == w->readOnly && served < bestServed)) {
            best = w;
            bestServed = served;
        }
    }
    return best;
}

// The key must be in keys_. It either goes to the next waiter as Queued or is erased, so
// references to the entry may be dead afterwards. Nothing is sent here; the caller has to pump.
void Multiplexer::release(uint32_t key, Clock::time_point now) {
    const auto it = keys_.find(key);
    Key& entry = it->second;
    while (!entry.waiting.empty()) {
        const auto chosen = nextWaiter(entry);
        Waiting next = std::move(*chosen);
        entry.waiting.erase(chosen);
        if (next.gaveUp > now) {
            // Keeps the waiter's original deadline: getting the key does not lengthen its wait.
            claim(key, entry, next.asker, std::move(next.frame), next.gaveUp);
            return;
        }
        timedOut(next.asker, key);  // its wait to go out is over
    }
    keys_.erase(it);
}

void Multiplexer::tick(Clock::time_point now) {
    // Collected first because expire may erase the key it is given. It erases no other, so the
    // lookups below still succeed.
    std::vector<uint32_t> due;
    for (auto& [key, entry] : keys_) {
        // Waits end in the order they began.
        while (!entry.waiting.empty() && entry.waiting.front().gaveUp <= now) {
            timedOut(entry.waiting.front().asker, key);
            entry.waiting.pop_front();
        }
        if (entry.deadline <= now) due.push_back(key);
    }
    for (const uint32_t key : due) expire(key, keys_.at(key), now);
    if (!due.empty() || (heldUntil_ && *heldUntil_ <= now)) pump(now);
}

void Multiplexer::expire(uint32_t key, Key& entry, Clock::time_point now) {
    if (entry.state == State::Reserved) {
        release(key, now);
        return;
    }
    if (entry.owner) {
        const ClientId owner = entry.owner->client;
        timedOut(*entry.owner, key);
        if (entry.state == State::Queued) {
            // The key must leave the client's unsent list, and the client the round if that was
            // its last: pump takes the front of unsent without checking.
            auto& unsent = clients_.at(owner)->unsent;
            std::erase(unsent, key);
            if (unsent.empty()) std::erase(turns_, owner);
        }
    }
    entry.owner.reset();
    if (entry.state == State::Queued) {
        release(key, now);  // never sent: nothing will come back for it
        return;
    }
    // The request did go out, so its reply may still come. Holding the key keeps that reply from
    // being taken for the next asker's.
    entry.state = State::Reserved;
    // Counted from the old deadline, not from now, so a late tick does not stretch the grace.
    entry.deadline += kLateReplyGrace;
    if (entry.deadline <= now) release(key, now);  // the grace is over too
}

std::optional<Clock::time_point> Multiplexer::nextDeadline() const {
    std::optional<Clock::time_point> next = heldUntil_;
    for (const auto& [key, entry] : keys_) {
        if (!next || entry.deadline < *next) next = entry.deadline;
        // The front waiter is the one that gives up first, and `next` is set by the line above.
        if (!entry.waiting.empty() && entry.waiting.front().gaveUp < *next) next = entry.waiting.front().gaveUp;
    }
    return next;
}

void Multiplexer::setLineUp(bool up, Clock::time_point) {
    if (up == lineUp_) return;
    lineUp_ = up;
    if (!up) {
        // Requests already on the line are reported as not sent too. A reserved key has no owner
        // left to tell.
        for (const auto& [key, entry] : keys_) {
            if (entry.owner) notSent(*entry.owner, key);
            for (const auto& w : entry.waiting) notSent(w.asker, key);
        }
        keys_.clear();
        turns_.clear();
        for (auto& [id, client] : clients_) {
            // Only the refused sets remain outstanding: clientBytes still answers and settles each
            // of them. All other requests were just reported, without being settled one by one.
            client->pending = client->refusedSets.size();
            client->unsent.clear();
        }
        // Half a frame from the old line must not join up with bytes from the next.
        lineReader_.reset();
        paced_ = false;  // the next line may be another
        lastReplyKey_.reset();
        heldUntil_.reset();
    }
    fanOut(serviceNotice(kNoticeLineState, {up ? kServiceLineUp : kServiceLineDown}));
}

void Multiplexer::settle(ClientId client) {
    // The client may have left since it asked, so a missing entry is normal.
    const auto it = clients_.find(client);
    if (it != clients_.end() && it->second->pending > 0) --it->second->pending;
}

void Multiplexer::reply(const Asker& asker, const Frame& frame) {
    // A request that came in an id envelope is answered in one with the same id, a plain request
    // with the bare frame.
    out_.toClient(asker.client, asker.id ? envelope(kIdReply, *asker.id, frame) : encode(frame));
}

void Multiplexer::verdict(const Asker& asker, uint32_t key, uint8_t plainNotice, uint8_t idNotice) {
    if (asker.id) {
        // With an id, the id alone identifies the request; without one, the notice names group,
        // kind and command instead.
        const uint16_t id = *asker.id;
        const uint8_t body[kIdBytes] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
        out_.toClient(asker.client, encode(kServiceGroup, kServiceIdKind, idNotice, body, sizeof body));
        return;
    }
    out_.toClient(asker.client, serviceNotice(plainNotice, {keyByte(key, 16), keyByte(key, 8), keyByte(key, 0)}));
}

void Multiplexer::timedOut(const Asker& asker, uint32_t key) {
    settle(asker.client);
    verdict(asker, key, kNoticeTimedOut, kIdTimedOut);
}

// Unlike timedOut this does not settle: acceptRequest calls it before counting the request, and
// setLineUp resets the counts itself.
void Multiplexer::notSent(const Asker& asker, uint32_t key) { verdict(asker, key, kNoticeNotSent, kIdNotSent); }

void Multiplexer::fanOut(const Bytes& frame) {
    for (const auto& [id, client] : clients_) out_.toClient(id, frame);
}

}  // namespace krm5830d
