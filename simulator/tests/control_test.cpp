// SPDX-License-Identifier: MIT
// The control channel: raw values, alarms, faults and line statistics.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace krm5830::sim::test {
namespace {

using B = std::vector<uint8_t>;

// The rows run in order against one simulator, so each "get" that follows a "set" checks what that
// set stored.
TEST_F(SimTest, ControlGetAndSetRawValues) {
    struct Case {
        std::string line;
        std::string reply;  // exact, or "ERR" for any error
    };
    // The numeric rows sit at the edges: 65535 fits a 16-bit value and 65536 does not, 256 is one
    // too many for a byte, and register 57 is the last one. Hexadecimal input comes back in
    // decimal, so 0x3F reads as 63 and 0xF1 as 241.
    const Case cases[] = {
        {"get mcu_version", "OK 21"},
        {"set gps_byte 2", "OK"},
        {"get gps_byte", "OK 2"},
        {"set led_byte 0x3F", "OK"},
        {"get led_byte", "OK 63"},
        {"set voltage_raw 65535", "OK"},
        {"get voltage_raw", "OK 65535"},
        {"set voltage_raw 65536", "ERR"},
        {"set temperature -5", "OK"},
        {"get temperature", "OK -5"},
        {"set gsensor 57 0xF1", "OK"},
        {"get gsensor 57", "OK 241"},
        {"get gsensor 58", "ERR"},
        {"set gsensor 0 1 2", "ERR"},
        {"set gps_byte 256", "ERR"},
        {"set gps_byte 0x1G", "ERR"},
        {"set gps_byte", "ERR"},
        {"set watchdog_enable 2", "ERR"},
        {"get nosuch", "ERR"},
        {"get", "ERR"},
        {"", "ERR"},
        {"launch", "ERR"},
        {"frames now", "ERR"},
        {"silent maybe", "ERR"},
        {"fault delay", "ERR"},
        {"fault ack 256", "ERR"},
        {"fault noreply 0", "ERR"},
        {"fault explode", "ERR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string reply = sim.command(c.line);
        if (c.reply == "ERR")
            EXPECT_EQ(reply.rfind("ERR ", 0), 0u) << reply;
        else
            EXPECT_EQ(reply, c.reply);
    }
    // Reads the same setting over the line. It is still 2, so the refused sets (256, 0x1G and no
    // value) left it alone.
    EXPECT_EQ(query(24), B{2});
}

// The second number of "alarm" is a repeat count: "alarm 8 3" sends the value 8 three times, each
// in an event frame of its own.
TEST_F(SimTest, AlarmsAreSentAsEvents) {
    control("alarm 5");
    control("alarm 8 3");
    const B expected[] = {{5}, {8}, {8}, {8}};
    for (const B& value : expected) {
        auto r = line->receive();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, kDecodeOk);
        EXPECT_EQ(r->message, (Message{0, kKindEvent, 3, value}));
    }
    // 256 does not fit the single data byte, and a repeat count of 0 is refused.
    EXPECT_EQ(sim.command("alarm 256").rfind("ERR", 0), 0u);
    EXPECT_EQ(sim.command("alarm 1 0").rfind("ERR", 0), 0u);
}

TEST_F(SimTest, StatisticsCountRequestsAndKeepTheLastFrame) {
    EXPECT_EQ(sim.command("frames"), "OK 0");
    EXPECT_EQ(sim.command("last").rfind("ERR", 0), 0u);
    query(1);
    set(24, {1});
    EXPECT_EQ(sim.command("frames"), "OK 2");
    // The bytes are start, group 0, kind 3 (set), command 0x18 = 24, the value 1, checksum and
    // end.
    EXPECT_EQ(sim.command("last"), "OK F1 00 03 18 01 CA F2");
    set(17, {0xF2});  // travels escaped
    // The value F2 equals the end byte, so it travels as the pair F0 02. "last" shows the frame as
    // it was on the line, not the decoded value.
    EXPECT_EQ(sim.command("last"), "OK F1 00 03 11 F0 02 CE F2");
    // The query has no data and takes 6 bytes, the set adds one data byte for 7, and the escaped
    // value takes two for 8, which makes 21.
    EXPECT_EQ(sim.command("bytes"), "OK " + std::to_string(6 + 7 + 8));
    control("reset");
    EXPECT_EQ(sim.command("frames"), "OK 0");
}

// Sends a query for `first`, then one for `second`; returns the frames that come back, in order.
std::vector<Received> twoQueries(LineClient& line, uint8_t first, uint8_t second, size_t expectedFrames) {
    // Both queries go out before any reply is read, so a delayed first reply can be overtaken by
    // the second.
    line.send({0, kQuery, first, {}});
    line.send({0, kQuery, second, {}});
    std::vector<Received> frames;
    // Reading stops at the expected count, so a case that expects no frames returns at once and
    // does not sit through the receive timeout.
    while (frames.size() < expectedFrames) {
        auto r = line.receive();
        if (!r) break;
        frames.push_back(*r);
    }
    return frames;
}

// The line and the control channel are separate: wait until the simulator has
// taken `count` requests off the line before changing its faults again.
void waitForFrames(krm5830::testing::SimProcess& sim, long count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sim.command("frames") != "OK " + std::to_string(count) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Asks again so that a timeout shows up as a failure with the actual count. A failed ASSERT
    // leaves this helper only, not the test that called it.
    ASSERT_EQ(sim.command("frames"), "OK " + std::to_string(count));
}

TEST_F(SimTest, FaultsSpoilTheNextReplies) {
    struct Case {
        std::string fault;
        size_t frames;  // frames that come back for two queries (commands 1 then 2)
        std::function<void(const std::vector<Received>&)> check;
    };
    // Gives the command of each good frame and the negated status of a bad one, so one list shows
    // both order and damage: {-kDecodeBadChecksum, 2} is a spoilt frame followed by the answer to
    // command 2.
    auto commands = [](const std::vector<Received>& f) {
        std::vector<int> out;
        for (const Received& r : f) out.push_back(r.status == kDecodeOk ? r.message.command : -r.status);
        return out;
    };
    const Case cases[] = {
        {"fault noreply", 1, [&](auto& f) { EXPECT_EQ(commands(f), std::vector<int>{2}); }},
        {"fault noreply 2", 0, [](auto&) {}},
        {"fault delay 1000", 2, [&](auto& f) { EXPECT_EQ(commands(f), (std::vector<int>{2, 1})); }},
        {"fault duplicate", 3, [&](auto& f) { EXPECT_EQ(commands(f), (std::vector<int>{1, 1, 2})); }},
        {"fault badcrc", 2,
         [&](auto& f) { EXPECT_EQ(commands(f), (std::vector<int>{-kDecodeBadChecksum, 2})); }},
        {"fault badcount", 2,
         [](auto& f) {
             // Command 1 normally answers with one byte. A wrong count lengthens such a reply by
             // one, hence 2, and the second reply is whole again.
             EXPECT_EQ(f[0].message.data.size(), 2u);
             EXPECT_EQ(f[1].message.data.size(), 1u);
         }},
        {"fault noise", 2,
         [](auto& f) {
             // The noise comes before the start byte, so the frame itself still decodes and the
             // skipped bytes are merely counted.
             EXPECT_GT(f[0].bytesBefore, 0u);
             EXPECT_EQ(f[0].status, kDecodeOk);
             EXPECT_EQ(f[1].bytesBefore, 0u);
         }},
        {"silent on", 0, [](auto&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // Clears what the previous case left and sets the frame count back to 0, which the wait
        // for exactly 2 frames below relies on.
        control("reset");
        control(c.fault);
        const auto frames = twoQueries(*line, 1, 2, c.frames);
        // Must stop here on a mismatch, because the checks index f[0] and f[1].
        ASSERT_EQ(frames.size(), c.frames);
        // With no frames expected, the queries may still be on their way. A reset now would clear
        // the fault first and let them be answered.
        waitForFrames(sim, 2);
        c.check(frames);
        // Nothing more is pending, and the fault is used up (or cleared by reset).
        control("reset");
        expectNextFrameAnswers(3, {3});
    }
}

TEST_F(SimTest, FaultCountsBadLengthsAckOverrideAndClear) {
    // The count of 2 covers the next two replies: the register read below is cut to one byte, and
    // the set's one-byte ack grows to two. The query after them is answered normally.
    control("fault badcount 2");
    EXPECT_EQ(query(35, {0, 1}).size(), 1u) << "a G-sensor read is cut to its leading byte";
    EXPECT_EQ(line->exchange({0, kSet, 27, {1}})->data.size(), 2u);
    EXPECT_EQ(query(27), B{1}) << "a set whose ack was spoilt on the way still took effect";

    control("fault ack 5");
    EXPECT_EQ(set(24, {0}), 5);
    EXPECT_EQ(query(24), B{1}) << "a set not acknowledged with 1 changes nothing";
    // Three overrides are pending when the clear comes, so the ack of 1 below shows that it
    // dropped them all.
    control("fault ack 7 3");
    control("fault clear");
    EXPECT_EQ(set(24, {0}), 1);
    EXPECT_EQ(query(24), B{0});
}

// A control client that sends without reading: the simulator stops taking its
// requests once enough replies wait (so its memory stays bounded), and answers
// every one of them once the client reads.
TEST_F(SimTest, ControlClientThatDoesNotReadIsHeldBack) {
    // A raw socket is needed because SimProcess::command() reads a reply after each request.
    // Non-blocking mode makes a full connection show as EAGAIN instead of hanging the test.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sim.controlPath().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    constexpr size_t kOffered = 16 << 20;
    // The chunk holds whole lines of 7 bytes. It grows until it reaches 4096, so it ends up at 586
    // lines or 4102 bytes.
    const std::string chunk = [] {
        std::string lines;
        while (lines.size() < 4096) lines += "frames\n";
        return lines;
    }();
    size_t written = 0;
    for (;;) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n > 0) written += static_cast<size_t>(n);
        // Ends the loop if the simulator swallows all 16 MiB, which then fails the check below.
        if (written >= kOffered) break;
        if (n < 0 && errno != EAGAIN) break;
        // Stalled for a second: the simulator takes no more.
        pollfd p{fd, POLLOUT, 0};
        if (n < 0 && ::poll(&p, 1, 1000) == 0) break;
    }
    // The limit is a quarter of 16 MiB, so 4 MiB.
    EXPECT_LT(written, kOffered / 4) << "the simulator kept taking requests it could not answer";

    // Finish the line a short send may have cut, while reading the replies.
    std::string rest = std::string("frames\n").substr(written % 7);
    written += rest.size();
    const size_t expected = written / 7;
    size_t replies = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (replies < expected && std::chrono::steady_clock::now() < deadline) {
        // The connection may still be full, so the tail is offered again in each round while the
        // replies are drained.
        if (!rest.empty()) {
            const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n > 0) rest.erase(0, static_cast<size_t>(n));
        }
        pollfd in{fd, POLLIN, 0};
        ::poll(&in, 1, 1000);
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // 0 means that the simulator closed the connection. With -1, nothing to read yet, the loop
        // below adds nothing and the next round polls again.
        if (n == 0) break;
        // Each request gets one reply line, so newlines count replies wherever the reads happen to
        // cut them.
        for (ssize_t i = 0; i < n; ++i) replies += buf[i] == '\n';
    }
    ::close(fd);
    EXPECT_EQ(replies, expected) << "every request is answered";
    // The fixture's own control connection still works after the flood on the other one.
    EXPECT_EQ(sim.command("get mcu_version"), "OK 21");
}

}  // namespace
}  // namespace krm5830::sim::test
