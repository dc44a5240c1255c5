// SPDX-License-Identifier: MIT
// The routing rules on their own, with a recording output and a hand-driven clock.
#include <gtest/gtest.h>

#include <map>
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

// Notes a drop without calling removeClient, so the client stays registered after its reason is
// recorded.
struct Recorder final : MuxOutput {
    std::vector<Bytes> line;
    std::map<ClientId, std::vector<Bytes>> clients;
    std::map<ClientId, std::string> dropped;
    void toLine(const Bytes& f) override { line.push_back(f); }
    void toClient(ClientId c, const Bytes& f) override { clients[c].push_back(f); }
    void dropClient(ClientId c, const char* why) override { dropped[c] = why; }
    // What the client received after its greeting.
    std::vector<Bytes> after(ClientId c) { return {clients[c].begin() + 1, clients[c].end()}; }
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

TEST_F(Mux, EveryClientIsGreetedWithTheLineState) {
    for (ClientId c : {1, 2, 3}) ASSERT_EQ(out.clients[c], std::vector<Bytes>{kLineUp});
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

TEST_F(Mux, UnansweredKeyIsFreedAfterTheLifetime) {
    const auto first = now;
    client(1, kVersionQuery);
    now += 100ms;
    client(2, kVersionQuery);
    ASSERT_EQ(mux.nextDeadline(), first + kRequestLifetime);
    mux.tick(first + kRequestLifetime - 1ms);
    EXPECT_EQ(out.line.size(), 1u);
    // Client 1 asked at 0 ms and client 2 at 100 ms. When the first request expires, client 2
    // still has 100 ms of its own wait left, so its query goes out now.
    now = first + kRequestLifetime;
    mux.tick(now);
    EXPECT_EQ(out.line.size(), 2u);
    line(kVersionReply);
    EXPECT_TRUE(out.after(1).empty());
    EXPECT_EQ(out.after(2), std::vector<Bytes>{kVersionReply});
}

// A waiter whose own caller has already given up is not sent at all.
TEST_F(Mux, WaiterPastItsOwnWaitIsDropped) {
    client(1, kVersionQuery);
    // Asked at the same instant as client 1, so both waits end together and nothing is left to
    // send.
    client(2, kVersionQuery);
    now += kRequestLifetime;
    mux.tick(now);
    EXPECT_EQ(out.line.size(), 1u);
    EXPECT_FALSE(mux.nextDeadline());
}

TEST_F(Mux, AskerThatLeftLosesItsTurnAndItsReply) {
    client(1, kVersionQuery);
    client(2, kVersionQuery);
    mux.removeClient(1);
    EXPECT_EQ(out.line.size(), 1u);  // the line still owes the first reply
    // The owed reply goes to nobody but still frees the key for client 2.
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
