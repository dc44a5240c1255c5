// SPDX-License-Identifier: MIT
// The routing rules on their own, with a recording output and a hand-driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "multiplexer.h"
#include "service_frames.h"

using namespace krm5830d;
using namespace std::chrono_literals;

namespace {

// Drives the Multiplexer without sockets or a real clock. Tests push encoded bytes in through
// client() and line(), and the Multiplexer answers by calling Recorder, whose lists of line
// frames, per-client frames and drop reasons are then compared. Time stands still until a test
// changes now or passes a time to tick, so expiry can be checked to the millisecond. A request's
// key is its group, kind and command, which a reply repeats; that is how an answer is matched to
// an asker.
Bytes frame(uint8_t group, uint8_t kind, uint8_t command, Bytes data = {}) {
    uint8_t wire[krm5830::kMaxFrame];
    return Bytes(wire, wire + krm5830::encodeFrame(group, kind, command, data.data(), data.size(), wire));
}

const Bytes kVersionQuery = frame(0, 2, 1);
const Bytes kVersionReply = frame(0, 2, 1, {7});
const Bytes kLineUp = serviceNotice(krm5830::kNoticeLineState, {krm5830::kServiceLineUp});
const Bytes kVersionNotice = serviceNotice(krm5830::kNoticeVersion, {krm5830::kServiceProtocolIds});

struct Recorder final : MuxOutput {
    std::vector<Bytes> line;
    std::map<ClientId, std::vector<Bytes>> clients;
    std::map<ClientId, std::string> dropped;
    bool room = true;
    void toLine(const Bytes& f) override { line.push_back(f); }
    bool lineHasRoom() const override { return room; }
    void toClient(ClientId c, const Bytes& f) override { clients[c].push_back(f); }
    void dropClient(ClientId c, const char* why) override { dropped[c] = why; }
    // What the client received after its greeting (version, then line state).
    std::vector<Bytes> after(ClientId c) { return {clients[c].begin() + 2, clients[c].end()}; }
};

struct Mux : testing::Test {
    Recorder out;
    Multiplexer mux{out};
    Clock::time_point now = Clock::time_point{} + 1h;

    void SetUp() override {
        // The line comes up before the clients join, so the first frame each one gets is the
        // line-up greeting that after() skips. Client 3 is the read-only one.
        mux.setLineUp(true, now);
        for (ClientId c : {1, 2, 3}) mux.addClient(c, c == 3);
    }
    void client(ClientId c, const Bytes& bytes) { mux.clientBytes(c, bytes.data(), bytes.size(), now); }
    void line(const Bytes& bytes) { mux.lineBytes(bytes.data(), bytes.size(), now); }
};

TEST_F(Mux, EveryClientIsGreetedWithTheVersionThenTheLineState) {
    for (ClientId c : {1, 2, 3}) ASSERT_EQ(out.clients[c], (std::vector<Bytes>{kVersionNotice, kLineUp}));
}

// Two askers of one key: one request on the line at a time, each reply to its asker.
TEST_F(Mux, SecondAskerOfAKeyWaitsUntilTheFirstIsAnswered) {
    client(1, kVersionQuery);
    client(2, kVersionQuery);
    EXPECT_EQ(out.line.size(), 1u);
    line(frame(0, 2, 1, {1}));
    EXPECT_EQ(out.after(1), std::vector<Bytes>{frame(0, 2, 1, {1})});
    EXPECT_TRUE(out.after(2).empty());
    // The first reply frees the key, which sends the waiting query out at once.
    ASSERT_EQ(out.line.size(), 2u);
    line(frame(0, 2, 1, {2}));
    EXPECT_EQ(out.after(2), std::vector<Bytes>{frame(0, 2, 1, {2})});
    // Nobody asks any more: a further reply reaches no one.
    line(kVersionReply);
    EXPECT_EQ(out.after(1).size(), 1u);
    EXPECT_EQ(out.after(2).size(), 1u);
}

const Bytes kVersionTimedOut = serviceNotice(krm5830::kNoticeTimedOut, {0, 2, 1});

// After a request got no reply in time its late reply must not answer the
// next one: the key stays reserved until that reply or the grace period. The
// next request has its full reply time once it is out, and each asker is told
// when its own request timed out.
TEST_F(Mux, ExpiredKeyStaysReservedUntilItsLateReplyOrTheGrace) {
    struct Case {
        const char* name;
        std::chrono::milliseconds secondAsks;  // after the first
        std::optional<std::chrono::milliseconds> lateReply;  // after the first
        std::chrono::milliseconds secondSent;  // after the first
    };
    const Case cases[] = {
        {"late reply ends the reservation", 600ms, 1500ms, 1500ms},
        {"no late reply: the grace ends it", 1200ms, std::nullopt, kRequestLifetime + kLateReplyGrace},
        {"second asked at once: it still goes out", 0ms, std::nullopt, kRequestLifetime + kLateReplyGrace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        Multiplexer m{rec};
        const auto start = now;
        m.setLineUp(true, start);
        m.addClient(1, false);
        m.addClient(2, false);
        const auto ask = [&](ClientId id, Clock::time_point at) { m.clientBytes(id, kVersionQuery.data(), kVersionQuery.size(), at); };
        const auto reply = [&](uint8_t value, Clock::time_point at) {
            const Bytes f = frame(0, 2, 1, {value});
            m.lineBytes(f.data(), f.size(), at);
        };
        ask(1, start);
        size_t sentAt = 0, secondToldAt = 0;
        bool lateDone = false;
        for (auto t = 0ms; t <= 5000ms; t += 50ms) {
            if (t == c.secondAsks) ask(2, start + t);
            if (c.lateReply && !lateDone && t >= *c.lateReply) {
                reply(1, start + t);
                lateDone = true;
            }
            m.tick(start + t);
            if (sentAt == 0 && rec.line.size() == 2) sentAt = static_cast<size_t>(t.count());
            if (secondToldAt == 0 && rec.after(2).size() == 1) secondToldAt = static_cast<size_t>(t.count());
        }
        EXPECT_EQ(sentAt, static_cast<size_t>(c.secondSent.count()));
        EXPECT_EQ(secondToldAt, sentAt + static_cast<size_t>(kRequestLifetime.count()));
        // Neither asker ever sees the late reply: each hears that its request timed out.
        EXPECT_EQ(rec.after(1), std::vector<Bytes>{kVersionTimedOut});
        EXPECT_EQ(rec.after(2), std::vector<Bytes>{kVersionTimedOut});
        EXPECT_FALSE(m.nextDeadline());
    }
}

// A request that cannot go out within its wait is told it timed out, unsent.
TEST_F(Mux, WaiterWhoseWaitRunsOutIsToldWithoutBeingSent) {
    const auto start = now;
    for (ClientId c : {1, 2, 4}) {
        if (c == 4) mux.addClient(4, false);
        client(c, kVersionQuery);
    }
    for (auto t = 0ms; t <= kMaxRequestTime + kLateReplyGrace; t += 50ms) mux.tick(start + t);
    EXPECT_EQ(out.line.size(), 2u);  // the first two; the third's wait ran out behind them
    for (ClientId c : {1, 2, 4}) EXPECT_EQ(out.after(c), std::vector<Bytes>{kVersionTimedOut}) << c;
    EXPECT_EQ(mux.pending(4), 0u);
    EXPECT_FALSE(mux.nextDeadline());
}

// The loop may wake long after a deadline: the wait and the grace both end.
TEST_F(Mux, LateTickEndsTheWaitAndTheGraceAtOnce) {
    client(1, kVersionQuery);
    now += kRequestLifetime + kLateReplyGrace + 500ms;
    mux.tick(now);
    EXPECT_FALSE(mux.nextDeadline());
    EXPECT_EQ(out.after(1), std::vector<Bytes>{kVersionTimedOut});
    client(2, kVersionQuery);
    EXPECT_EQ(out.line.size(), 2u);
}

// The reply that a waiter's request would get comes after it went out.
TEST_F(Mux, SecondAskerGetsItsOwnReplyAfterAReservation) {
    const auto start = now;
    client(1, kVersionQuery);
    now = start + 600ms;
    client(2, kVersionQuery);
    now = start + kRequestLifetime;
    mux.tick(now);
    now = start + 1500ms;
    line(frame(0, 2, 1, {1}));  // the first request's, late
    ASSERT_EQ(out.line.size(), 2u);
    now = start + 2450ms;  // past the second asker's first second: its time runs from 1500 ms
    mux.tick(now);
    line(frame(0, 2, 1, {2}));
    EXPECT_EQ(out.after(1), std::vector<Bytes>{kVersionTimedOut});
    EXPECT_EQ(out.after(2), std::vector<Bytes>{frame(0, 2, 1, {2})});
}

// A copy of a reply read together with it cannot answer the request that the
// reply let go out.
TEST_F(Mux, DuplicatedReplyDoesNotAnswerTheNextAsker) {
    client(1, kVersionQuery);
    client(2, kVersionQuery);
    Bytes twice = frame(0, 2, 1, {1});
    twice.insert(twice.end(), twice.begin(), twice.end());
    line(twice);
    EXPECT_EQ(out.after(1), std::vector<Bytes>{frame(0, 2, 1, {1})});
    EXPECT_TRUE(out.after(2).empty());
    ASSERT_EQ(out.line.size(), 2u);
    line(frame(0, 2, 1, {2}));
    EXPECT_EQ(out.after(2), std::vector<Bytes>{frame(0, 2, 1, {2})});
}

// A client repeating a key while its first request is on the line waits its
// turn, and every repeat counts toward its pending limit.
TEST_F(Mux, RepeatsWaitAndCountTowardTheLimit) {
    for (int i = 0; i < 3 * static_cast<int>(kMaxPendingPerClient); ++i) client(1, kVersionQuery);
    EXPECT_EQ(out.line.size(), 1u);
    EXPECT_EQ(mux.pending(1), kMaxPendingPerClient);
    client(2, kVersionQuery);  // another client still gets in line
    for (uint8_t answer = 0; answer < 20; ++answer) line(frame(0, 2, 1, {answer}));
    EXPECT_EQ(out.line.size(), kMaxPendingPerClient + 1);
    EXPECT_EQ(out.after(1).size(), kMaxPendingPerClient);
    EXPECT_EQ(out.after(2).size(), 1u);
    // No reply went out twice.
    std::vector<Bytes> all = out.after(1);
    const std::vector<Bytes> second = out.after(2);
    all.insert(all.end(), second.begin(), second.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

// A flooding client does not push requests without end: past its limit
// what it sends counts as garbage and it is dropped.
TEST_F(Mux, FloodOfRepeatsGetsTheSenderDropped) {
    for (int i = 0; i < 2000 && out.dropped.empty(); ++i) client(3, kVersionQuery);
    EXPECT_EQ(out.dropped.count(3), 1u);
    EXPECT_EQ(out.line.size(), 1u);
}

TEST_F(Mux, OnTheReadOnlySocketOnlyTheLibrarysQueryShapesPass) {
    const struct {
        Bytes frame;
        bool passes;
    } cases[] = {
        {frame(0, 2, 1), true},
        {frame(0, 2, 17, {0x55}), false},  // a query carrying data
        {frame(0, 2, 35, {0, 5}), true},   // G-sensor read
        {frame(0, 2, 35, {57, 127}), true},
        {frame(0, 2, 35, {58, 1}), false},
        {frame(0, 2, 35, {0, 0}), false},
        {frame(0, 2, 35, {0, 128}), false},
        {frame(0, 2, 35, {0}), false},
        {frame(0, 2, 35, {1, 1, 0x08}), false},  // a write's payload as a query
        {frame(5, 2, 49), true},
        {frame(5, 2, 49, {1}), false},
    };
    for (const auto& c : cases) {
        const size_t before = out.line.size();
        client(3, c.frame);
        EXPECT_EQ(out.line.size() - before, c.passes ? 1u : 0u) << testing::PrintToString(c.frame);
        if (c.passes) line(frame(c.frame[1], 2, c.frame[3], {0}));
    }
}

// When the line is slow, clients take turns: one that queued many requests
// does not keep another waiting behind all of them.
TEST_F(Mux, ClientsTakeTurnsWhenTheLineHasNoRoom) {
    out.room = false;
    const uint8_t queries[] = {1, 2, 3, 4, 10, 11};
    for (uint8_t q : queries) client(1, frame(0, 2, q));
    client(2, frame(0, 2, 32));
    EXPECT_TRUE(out.line.empty());
    out.room = true;
    mux.lineReady(now);
    ASSERT_EQ(out.line.size(), 7u);
    EXPECT_EQ(out.line[1], frame(0, 2, 32));
}

TEST_F(Mux, AskerThatLeftLosesItsTurnAndItsReply) {
    client(1, kVersionQuery);
    client(2, kVersionQuery);
    mux.removeClient(1, now);
    EXPECT_EQ(out.line.size(), 1u);  // the line still owes the first reply
    line(frame(0, 2, 1, {1}));
    ASSERT_EQ(out.line.size(), 2u);
    line(frame(0, 2, 1, {2}));
    EXPECT_EQ(out.after(2), std::vector<Bytes>{frame(0, 2, 1, {2})});
}

TEST_F(Mux, AlarmsGoToEveryClient) {
    const Bytes alarm = frame(0, 4, 3, {5});
    line(alarm);
    for (ClientId c : {1, 2, 3}) EXPECT_EQ(out.after(c), std::vector<Bytes>{alarm});
}

TEST_F(Mux, ReadOnlyClientsSetsAreRefusedOnTheSpot) {
    const Bytes sets[] = {frame(0, 3, 8), frame(0, 3, 32, {1}), frame(0, 3, 35, {1, 1, 8}), frame(0, 3, 24, {1})};
    for (const Bytes& set : sets) {
        client(3, set);
        // A refusal repeats the set's key with a single data byte of 0; index 3 of an encoded
        // frame is the command.
        const Bytes refused = frame(0, 3, set[3], {0});
        EXPECT_EQ(out.after(3).back(), refused);
    }
    EXPECT_TRUE(out.line.empty());
    client(3, kVersionQuery);
    line(kVersionReply);
    EXPECT_EQ(out.line, std::vector<Bytes>{kVersionQuery});
    EXPECT_EQ(out.after(3).back(), kVersionReply);
}

TEST_F(Mux, LineDownAnswersEveryRequestAtOnce) {
    const Bytes notSent = serviceNotice(krm5830::kNoticeNotSent, {0, 2, 1});
    const Bytes lineDown = serviceNotice(krm5830::kNoticeLineState, {krm5830::kServiceLineDown});
    client(1, kVersionQuery);
    client(2, kVersionQuery);
    mux.setLineUp(false, now);
    // Both the sent and the waiting request are answered, and the notice for each comes before the
    // line state.
    EXPECT_EQ(out.after(1), (std::vector<Bytes>{notSent, lineDown}));
    EXPECT_EQ(out.after(2), (std::vector<Bytes>{notSent, lineDown}));
    EXPECT_FALSE(mux.nextDeadline());
    client(1, kVersionQuery);
    EXPECT_EQ(out.after(1).back(), notSent);
    // Still 1: a query made while the line is down is answered but not queued, so it is not
    // replayed later.
    EXPECT_EQ(out.line.size(), 1u);
    mux.setLineUp(true, now);
    client(1, kVersionQuery);
    EXPECT_EQ(out.line.size(), 2u);
}

TEST_F(Mux, OnlyCatalogueRequestsReachTheLine) {
    const Bytes refused[] = {frame(0, 4, 3, {1}), frame(0, 2, 99), frame(krm5830::kServiceGroup, 1, 1, {1}),
                             frame(7, 2, 1), {0xF1, 0x00, 0x02, 0x01, 0x00, 0xF2}};
    for (const Bytes& f : refused) client(1, f);
    EXPECT_TRUE(out.line.empty());
    EXPECT_TRUE(out.dropped.empty());
}

TEST_F(Mux, GarbagePastTheBoundDropsTheClientRequestsInBetweenDoNot) {
    const Bytes noise(1000, 0x55);
    for (int i = 0; i < 4; ++i) {
        client(1, noise);
        client(1, kVersionQuery);
        line(kVersionReply);
    }
    EXPECT_TRUE(out.dropped.empty());
    // A single unbroken run of kMaxGarbage bytes is enough to drop the sender; client 2 is
    // untouched.
    client(1, Bytes(kMaxGarbage, 0x00));
    EXPECT_EQ(out.dropped.count(1), 1u);
    EXPECT_EQ(out.dropped.count(2), 0u);
}

TEST_F(Mux, OneClientCannotFillTheLine) {
    // Distinct keys, never answered: past the bound they are not sent.
    const uint8_t queries[] = {1, 2, 3, 4, 10, 11, 16, 17, 18, 19, 27, 28};
    for (uint8_t q : queries) client(1, frame(0, 2, q));
    EXPECT_EQ(out.line.size(), kMaxPendingPerClient);
    // The bound is per client, so another client's request still goes out.
    client(2, frame(0, 2, 32));
    EXPECT_EQ(out.line.size(), kMaxPendingPerClient + 1);
}

}  // namespace

namespace {

Bytes withId(uint8_t command, uint16_t id, const Bytes& inner = {}) {
    Bytes data{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    data.insert(data.end(), inner.begin(), inner.end());
    return frame(krm5830::kServiceGroup, krm5830::kServiceIdKind, command, data);
}
// A request or reply body: group, kind, command, data.
Bytes body(uint8_t group, uint8_t kind, uint8_t command, Bytes data = {}) {
    Bytes b{group, kind, command};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace

// A request in an id envelope is served as the plain one and answered in an
// envelope with its id; its verdicts carry the id; a plain asker of the same
// key still gets plain frames.
TEST_F(Mux, RequestIdsComeBackWithTheReplyAndTheVerdicts) {
    const Bytes versionWithId = withId(krm5830::kIdRequest, 0x1234, body(0, 2, 1));
    client(1, versionWithId);
    client(2, kVersionQuery);
    ASSERT_EQ(out.line, std::vector<Bytes>{kVersionQuery});
    line(frame(0, 2, 1, {1}));
    line(frame(0, 2, 1, {2}));
    EXPECT_EQ(out.after(1), std::vector<Bytes>{withId(krm5830::kIdReply, 0x1234, body(0, 2, 1, {1}))});
    EXPECT_EQ(out.after(2), std::vector<Bytes>{frame(0, 2, 1, {2})});

    // No reply in time, then a waiter whose wait runs out, then the line goes down.
    client(1, withId(krm5830::kIdRequest, 7, body(0, 2, 1)));
    client(2, withId(krm5830::kIdRequest, 8, body(0, 2, 1)));
    now += kRequestLifetime;
    mux.tick(now);
    EXPECT_EQ(out.after(1).back(), withId(krm5830::kIdTimedOut, 7));
    client(1, withId(krm5830::kIdRequest, 9, body(0, 2, 2)));
    mux.setLineUp(false, now);
    EXPECT_EQ(out.after(2).end()[-2], withId(krm5830::kIdNotSent, 8));
    EXPECT_EQ(out.after(1).end()[-2], withId(krm5830::kIdNotSent, 9));

    // A read-only set is answered here, in its envelope; the line never sees it.
    mux.setLineUp(true, now);
    const size_t sent = out.line.size();
    client(3, withId(krm5830::kIdRequest, 0xFFFF, body(0, 3, 32, {1})));
    EXPECT_EQ(out.after(3).back(), withId(krm5830::kIdReply, 0xFFFF, body(0, 3, 32, {0})));
    EXPECT_EQ(out.line.size(), sent);
    // An envelope too short to hold a request is not one.
    client(1, withId(krm5830::kIdRequest, 5, {0, 2}));
    EXPECT_EQ(out.line.size(), sent);
}

// A copy of a reply whose first byte was read before the next request went
// out cannot be that request's reply, wherever the reads split it.
TEST_F(Mux, FrameBegunBeforeTheRequestWentOutIsNotItsReply) {
    const Bytes first = frame(0, 2, 35, {0, 0x11});
    for (size_t split = 1; split < first.size(); ++split) {
        SCOPED_TRACE(split);
        Recorder rec;
        Multiplexer m{rec};
        m.setLineUp(true, now);
        m.addClient(1, false);
        m.addClient(2, false);
        const Bytes a = frame(0, 2, 35, {0, 1}), b = frame(0, 2, 35, {1, 1});
        m.clientBytes(1, a.data(), a.size(), now);
        m.clientBytes(2, b.data(), b.size(), now);
        // The reply and the first bytes of its copy in one read, the rest in the next.
        Bytes read1 = first;
        read1.insert(read1.end(), first.begin(), first.begin() + static_cast<long>(split));
        m.lineBytes(read1.data(), read1.size(), now);
        ASSERT_EQ(rec.line.size(), 2u);
        m.lineBytes(first.data() + split, first.size() - split, now);
        EXPECT_EQ(rec.after(1), std::vector<Bytes>{first});
        EXPECT_TRUE(rec.after(2).empty());
        const Bytes own = frame(0, 2, 35, {1, 0x22});
        m.lineBytes(own.data(), own.size(), now);
        EXPECT_EQ(rec.after(2), std::vector<Bytes>{own});
    }
}

// Waiters of one key: full-access clients go first, then whoever was served
// longest ago, so one client's repeats never keep another behind them.
TEST_F(Mux, WaitersOfAKeyAreServedFairlyFullAccessFirst) {
    mux.addClient(4, true);
    client(3, kVersionQuery);  // on the line
    client(3, kVersionQuery);
    client(4, kVersionQuery);
    client(1, kVersionQuery);
    client(1, kVersionQuery);
    client(2, kVersionQuery);
    std::vector<ClientId> order;
    for (uint8_t answer = 0; answer < 6; ++answer) {
        line(frame(0, 2, 1, {answer}));
        for (ClientId c : {1, 2, 3, 4})
            for (const Bytes& f : out.after(c))
                if (f == frame(0, 2, 1, {answer})) order.push_back(c);
    }
    EXPECT_EQ(order, (std::vector<ClientId>{3, 1, 2, 1, 4, 3}));
}

// A read-only client has at most a few requests of one key at once; past
// that they are not taken. Its sets count toward its pending limit too: a
// burst of them is answered only up to that limit.
TEST_F(Mux, ReadOnlyClientsLimitsCountEveryRequestAndSet) {
    for (int i = 0; i < 5; ++i) client(3, kVersionQuery);
    EXPECT_EQ(mux.pending(3), kMaxReadOnlyPerKey);
    EXPECT_EQ(out.line.size(), 1u);
    client(3, frame(0, 2, 2));  // another key still goes
    EXPECT_EQ(out.line.size(), 2u);

    Bytes burst;
    const Bytes set = frame(0, 3, 32, {1});
    for (int i = 0; i < 20; ++i) burst.insert(burst.end(), set.begin(), set.end());
    const size_t before = out.after(3).size();
    client(3, burst);
    const size_t answered = out.after(3).size() - before;
    EXPECT_EQ(answered, kMaxPendingPerClient - (kMaxReadOnlyPerKey + 1));
    EXPECT_EQ(mux.pending(3), kMaxReadOnlyPerKey + 1);
    EXPECT_EQ(out.line.size(), 2u);
}

// On a line that paces its bytes a copy of a reply begins a byte time after
// it: the key's next request waits for the line to be quiet, so the copy has
// begun before it goes out. Other keys go at once.
TEST_F(Mux, OnAPacedLineTheKeysNextRequestWaitsForTheLineToBeQuiet) {
    const Bytes reply = frame(0, 2, 1, {1});
    const auto byteByByte = [&](const Bytes& bytes) {
        for (uint8_t b : bytes) {
            now += 87us;
            mux.lineBytes(&b, 1, now);
        }
    };
    client(1, kVersionQuery);
    byteByByte(reply);  // shows the line's pace
    EXPECT_EQ(out.after(1), std::vector<Bytes>{reply});

    client(1, kVersionQuery);
    client(2, frame(0, 2, 2));
    EXPECT_EQ(out.line, (std::vector<Bytes>{kVersionQuery, frame(0, 2, 2)}));
    ASSERT_TRUE(mux.nextDeadline());
    EXPECT_LE(*mux.nextDeadline(), now + kQuietAfterReply);
    byteByByte(reply);  // the copy: it began before the request went out
    now += kQuietAfterReply;
    mux.tick(now);
    EXPECT_EQ(out.line, (std::vector<Bytes>{kVersionQuery, frame(0, 2, 2), kVersionQuery}));
    EXPECT_EQ(out.after(1), std::vector<Bytes>{reply});
    byteByByte(frame(0, 2, 1, {3}));
    EXPECT_EQ(out.after(1).back(), frame(0, 2, 1, {3}));
}
