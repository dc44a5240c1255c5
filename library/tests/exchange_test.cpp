// SPDX-License-Identifier: MIT
// The exchange and the router over a scripted in-process line: result codes,
// their order, slot reset and routing, without any device.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "exchange.h"
#include "router.h"

using namespace krm5830;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// Checks the exchanger and the router on the test thread alone, so the moment a reply arrives is
// fixed by the test. A query or set goes through the exchanger, which writes to the fake line; the
// line's hook then routes a reply into the shared slot store before the write returns, and the
// exchanger picks it up there or gives up after 50 ms. A test sets the hook first and makes the
// call second, and the hook stays in force until it is replaced.
struct ScriptedLine : Transport {
    bool open = true;
    bool writeOk = true;
    std::vector<Bytes> written;
    std::function<void()> onWrite;  // plays the MCU: routes a reply, or not

    bool isOpen() const override { return open; }
    bool write(const uint8_t* data, size_t len) override {
        written.emplace_back(data, data + len);
        // The reply lands while the exchanger is still inside its write, so the slot has to be
        // reset before the write; a reset after it would wipe the answer.
        if (onWrite) onWrite();
        return writeOk;
    }
};

struct AlarmLog : AlarmSink {
    std::vector<uint8_t> values;
    void onAlarm(uint8_t v) override { values.push_back(v); }
};

struct ExchangeTest : testing::Test {
    SlotStore slots;
    AlarmLog alarms;
    ReplyRouter router{slots, alarms};
    ScriptedLine line;
    Exchanger exchanger{slots, line, 50ms};
    Exchanger* receiving = &exchanger;  // whose requests the receiver counts

    // A whole frame read now, as the receiver stamps it.
    void reply(uint8_t group, uint8_t kind, uint8_t command, Bytes data) {
        replyBegun(receiving->requestsWritten(), group, kind, command, std::move(data));
    }
    // A frame whose first byte came when `written` requests had gone out.
    void replyBegun(uint32_t written, uint8_t group, uint8_t kind, uint8_t command, Bytes data) {
        Frame f{group, kind, command, nullptr, data.size()};
        static Bytes keep;
        keep = std::move(data);
        f.data = keep.data();
        router.route(f, written);
    }

    // A one-output query of `command` as the families run it.
    int query(uint8_t group, uint8_t command, int* out, int check = KRM5830_OK) {
        return exchanger.run(
            group, kKindQuery, command, [&] { return check; }, [](RequestData&) {},
            [&](const SlotReply& r) {
                // Data is read only for status 1, so a refused reply leaves the caller's value at
                // its -99 marker.
                if (r.status == 1) *out = r.data[0];
                return r.status;
            });
    }
    int set(uint8_t command) {
        return exchanger.run(
            0, kKindSet, command, [] { return KRM5830_OK; },
            [](RequestData& d) { d.bytes[0] = 1, d.len = 1; }, acknowledgement);
    }
};

}  // namespace

TEST_F(ExchangeTest, PortCheckComesFirstAndNothingIsSent) {
    line.open = false;
    int out = -99;
    // Both faults are present at once, a closed port and a null argument; the result shows which
    // one wins.
    EXPECT_EQ(query(0, 1, &out, KRM5830_E_NULL), KRM5830_E_PORT);
    EXPECT_TRUE(line.written.empty());
}

TEST_F(ExchangeTest, FailedArgumentCheckSendsNothing) {
    int out = -99;
    EXPECT_EQ(query(0, 1, &out, KRM5830_E_RANGE), KRM5830_E_RANGE);
    EXPECT_TRUE(line.written.empty());
}

TEST_F(ExchangeTest, WriteFailureAndMissingReply) {
    int out = -99;
    line.writeOk = false;
    EXPECT_EQ(query(0, 1, &out), KRM5830_E_WRITE);
    line.writeOk = true;
    // No hook is set, so the write succeeds, nothing is routed and the 50 ms run out.
    EXPECT_EQ(query(0, 1, &out), KRM5830_E_TIMEOUT);
    EXPECT_EQ(out, -99);
}

TEST_F(ExchangeTest, ReplyOfAcceptedLengthIsCopiedOut) {
    int out = -99;
    line.onWrite = [&] { reply(0, 2, 1, {0xC8}); };
    EXPECT_EQ(query(0, 1, &out), KRM5830_OK);
    EXPECT_EQ(out, 200);
    // A query without data is group 0, kind 2, command 1 and the check byte 0xAC, between start
    // byte 0xF1 and end byte 0xF2.
    EXPECT_EQ(line.written.at(0), (Bytes{0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2}));
}

TEST_F(ExchangeTest, WrongDataCountCompletesWithZeroAndWritesNothing) {
    int out = -99;
    line.onWrite = [&] { reply(0, 2, 1, {0x01, 0x02}); };
    // Two bytes where one is expected still complete the slot, so the call returns 0 and not a
    // timeout.
    EXPECT_EQ(query(0, 1, &out), 0);
    EXPECT_EQ(out, -99);
    line.onWrite = [&] { reply(0, 3, 8, {}); };
    EXPECT_EQ(set(8), 0);
    line.onWrite = [&] { reply(0, 3, 8, {1, 1}); };
    // The count must be exactly one: the first byte is 1 here, yet the result is 0.
    EXPECT_EQ(set(8), 0);
}

TEST_F(ExchangeTest, AcknowledgementByteIsReturnedAsReceived) {
    // An acknowledgement of 0x00 gives the same result as a wrong data count, so a caller cannot
    // tell the two apart.
    for (uint8_t ack : {0x00, 0x01, 0x02, 0x05, 0xFF}) {
        line.onWrite = [&] { reply(0, 3, 8, {ack}); };
        EXPECT_EQ(set(8), ack);
    }
}

TEST_F(ExchangeTest, LateReplyBeforeTheNextRequestIsWipedByItsReset) {
    int out = -99;
    reply(0, 2, 1, {0x07});  // arrives after an earlier call gave up
    // Without the reset this query would return at once with the stale 7.
    EXPECT_EQ(query(0, 1, &out), KRM5830_E_TIMEOUT);
    EXPECT_EQ(out, -99);
}

TEST_F(ExchangeTest, RoutingIsByGroupKindAndCommand) {
    int out = -99;
    // Group 0 command 49 does not complete the group-5 slot-mode query.
    line.onWrite = [&] { reply(0, 2, 49, {0x09}); };
    EXPECT_EQ(query(5, 49, &out), KRM5830_E_TIMEOUT);
    line.onWrite = [&] { reply(5, 2, 49, {0x09}); };
    EXPECT_EQ(query(5, 49, &out), KRM5830_OK);
    EXPECT_EQ(out, 0x09);
    // A set acknowledgement does not complete the query of the same command.
    line.onWrite = [&] { reply(0, 3, 32, {0x01}); };
    EXPECT_EQ(query(0, 32, &out), KRM5830_E_TIMEOUT);
    // Frames nobody waits for are dropped without effect.
    reply(0, 2, 0x99, {1});
    reply(7, 2, 1, {1});
    reply(0, 9, 1, {1});
    EXPECT_TRUE(alarms.values.empty());
}

TEST_F(ExchangeTest, OnlyWellFormedAlarmFramesReachTheSink) {
    reply(0, 4, 3, {0x05});
    reply(0, 4, 3, {0x01, 0x02});  // two data bytes
    reply(0, 4, 2, {0x01});        // another command
    reply(5, 4, 3, {0x01});        // another group
    reply(0, 4, 3, {0x08});
    EXPECT_EQ(alarms.values, (std::vector<uint8_t>{0x05, 0x08}));
}

TEST_F(ExchangeTest, GsensorReadAcceptsTwoOrMoreDataBytes) {
    int out = -99;
    line.onWrite = [&] { reply(0, 2, 35, {0x00}); };
    // Command 35 has a lower bound instead of an exact count: one byte gives 0, while 600 bytes
    // pass.
    EXPECT_EQ(query(0, 35, &out), 0);
    line.onWrite = [&] { reply(0, 2, 35, Bytes(600, 0x42)); };
    EXPECT_EQ(query(0, 35, &out), KRM5830_OK);
    EXPECT_EQ(out, 0x42);
}

// After a request expired, the next request for that command goes out only
// once the late reply has come: it is discarded, never taken as the answer.
TEST_F(ExchangeTest, NextRequestWaitsForTheLateReplyAndDiscardsIt) {
    Exchanger patient{slots, line};  // the real reply timeout, so the late reply surely falls in the grace
    receiving = &patient;
    auto ask = [&](int* out) {
        return patient.run(
            0, kKindQuery, 1, [] { return KRM5830_OK; }, [](RequestData&) {},
            [&](const SlotReply& r) {
                *out = r.data[0];
                return r.status;
            });
    };
    int out = -99;
    ASSERT_EQ(ask(&out), KRM5830_E_TIMEOUT);
    std::atomic<bool> lateCame{false};
    std::thread mcu([&] {
        std::this_thread::sleep_for(20ms);
        lateCame = true;  // before: the reply wakes the waiting request
        reply(0, 2, 1, {0x07});
    });
    bool lateBeforeSend = false;
    line.onWrite = [&] {
        lateBeforeSend = lateCame;
        reply(0, 2, 1, {0x09});
    };
    EXPECT_EQ(ask(&out), KRM5830_OK);
    mcu.join();
    EXPECT_TRUE(lateBeforeSend);
    EXPECT_EQ(out, 9);
    EXPECT_EQ(line.written.size(), 2u);
}

// No late reply: the next request goes out once the grace period, one reply
// timeout from the expiry, has passed.
TEST_F(ExchangeTest, WithoutALateReplyTheNextRequestWaitsOutTheGracePeriod) {
    using Clock = std::chrono::steady_clock;
    int out = -99;
    const auto start = Clock::now();
    ASSERT_EQ(query(0, 1, &out), KRM5830_E_TIMEOUT);
    Clock::time_point sent{};
    line.onWrite = [&] {
        sent = Clock::now();
        reply(0, 2, 1, {0x05});
    };
    EXPECT_EQ(query(0, 1, &out), KRM5830_OK);
    EXPECT_GE(sent - start, 2 * 50ms);  // the reply timeout, then the grace period
    EXPECT_EQ(out, 5);
}

// A frame whose first byte came before the request went out (a duplicate of
// the last reply still arriving) is never that request's reply, whatever
// its key.
TEST_F(ExchangeTest, FrameBegunBeforeTheRequestIsNotItsReply) {
    int out = -99;
    line.onWrite = [&] { replyBegun(exchanger.requestsWritten() - 1, 0, 2, 1, {0x07}); };
    EXPECT_EQ(query(0, 1, &out), KRM5830_E_TIMEOUT);
    line.onWrite = [&] {
        replyBegun(exchanger.requestsWritten() - 1, 0, 2, 1, {0x07});
        reply(0, 2, 1, {0x09});
    };
    EXPECT_EQ(query(0, 1, &out), KRM5830_OK);
    EXPECT_EQ(out, 9);
}

namespace {

struct IdLine : ScriptedLine {
    bool takesIds() const override { return true; }
};

struct QuietService : ServiceSink {
    void onLineState(uint8_t) override {}
    void onVersion(uint8_t) override {}
};

// The id of the last request written in an id envelope; -1 when it is not one.
int lastRequestId(const ScriptedLine& line) {
    const Bytes& w = line.written.back();
    if (w.size() < 11 || w[1] != 0x7E || w[2] != 2 || w[3] != 1) return -1;
    return w[4] | w[5] << 8;
}

struct IdExchangeTest : ExchangeTest {
    IdLine idLine;
    QuietService service;
    Exchanger ids{slots, idLine, 50ms};
    void SetUp() override {
        receiving = &ids;
        router.setServiceSink(&service);
    }
    int ask(int* out) {
        return ids.run(
            0, kKindQuery, 1, [] { return KRM5830_OK; }, [](RequestData&) {},
            [&](const SlotReply& r) {
                *out = r.data[0];
                return r.status;
            });
    }
    // The service's frames for the request with `id`.
    void replyWithId(int id, uint8_t value) {
        reply(0x7E, 2, 2, {uint8_t(id), uint8_t(id >> 8), 0, 2, 1, value});
    }
    void verdict(uint8_t command, int id) { reply(0x7E, 2, command, {uint8_t(id), uint8_t(id >> 8)}); }
};

}  // namespace

// Through a service that takes ids only the frame with the waiting request's
// id ends it: another id, a plain reply of the same key and plain notices
// are dropped.
TEST_F(IdExchangeTest, OnlyTheWaitingRequestsIdEndsIt) {
    const struct {
        const char* what;
        std::function<void(int id)> service;
        int result;
        int value;
    } cases[] = {
        {"its reply", [&](int id) { replyWithId(id, 9); }, KRM5830_OK, 9},
        {"another id's reply first", [&](int id) { replyWithId(id - 1, 7), replyWithId(id, 9); }, KRM5830_OK, 9},
        {"a plain reply of the key", [&](int) { reply(0, 2, 1, {7}); }, KRM5830_E_TIMEOUT, -99},
        {"the id 0", [&](int) { replyWithId(0, 7); }, KRM5830_E_TIMEOUT, -99},
        {"its not-sent verdict", [&](int id) { verdict(3, id); }, KRM5830_E_WRITE, -99},
        {"its timed-out verdict", [&](int id) { verdict(4, id); }, KRM5830_E_TIMEOUT, -99},
        {"another id's verdict", [&](int id) { verdict(3, id + 1); }, KRM5830_E_TIMEOUT, -99},
        {"a plain not-sent of the key", [&](int) { reply(0x7E, 1, 2, {0, 2, 1}); }, KRM5830_E_TIMEOUT, -99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        idLine.onWrite = [&] {
            const int id = lastRequestId(idLine);
            ASSERT_GT(id, 0);
            c.service(id);
        };
        int out = -99;
        EXPECT_EQ(ask(&out), c.result);
        if (c.result == KRM5830_OK) EXPECT_EQ(out, c.value);
    }
}

// The request goes out in an envelope with the MCU request's fields, each
// with a new id; after an expiry the next one goes out at once (no grace is
// needed) and the late reply of the expired one is not taken.
TEST_F(IdExchangeTest, EachRequestHasItsOwnIdAndALateReplyIsDropped) {
    int out = -99;
    EXPECT_EQ(ask(&out), KRM5830_E_TIMEOUT);
    const int expired = lastRequestId(idLine);
    ASSERT_GT(expired, 0);
    EXPECT_EQ(idLine.written.back(), (Bytes{0xF1, 0x7E, 0x02, 0x01, uint8_t(expired), 0x00, 0x00, 0x02, 0x01,
                                            crc8(idLine.written.back().data() + 1, 8), 0xF2}));
    idLine.onWrite = [&] {
        replyWithId(expired, 7);
        replyWithId(lastRequestId(idLine), 9);
    };
    EXPECT_EQ(ask(&out), KRM5830_OK);
    EXPECT_EQ(out, 9);
    EXPECT_NE(lastRequestId(idLine), expired);
}
