// SPDX-License-Identifier: MIT
// Connect, Disconnect and the receiver over a real pseudo-terminal.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "linked_fixture.h"

using namespace krm5830::test;
using namespace std::chrono_literals;

namespace {

// Drives the library's public calls against a pseudo-terminal whose other end the test holds, and
// checks return codes, request bytes and what the process itself holds or burns. A PtyPeer must
// exist before Connect, because its constructor points KRM5830_PORT at the new slave. Replies are
// then played back through exchange or by hand while the call blocks on another thread. Leaks and
// spinning are found from outside, by counting entries under /proc/self and reading CPU time. The
// link is process-wide state, so the tests that connect also disconnect before they end.
size_t entries(const char* dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

// Sums user and system time over all threads of the process, so a spinning receiver shows up
// although the test thread is asleep.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const Bytes kVersionRequest = {0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2};

}  // namespace

TEST(Link, ConnectFailsCleanlyWithoutADevice) {
    setenv("KRM5830_PORT", "/dev/krm5830-test-no-such-device", 1);
    EXPECT_EQ(Connect(), KRM5830_E_PORT);
    // With no link the request must fail at once and not touch a port; the Disconnect calls below
    // must be harmless with nothing open, even twice.
    int v = -1;
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_PORT);
    Disconnect();
    Disconnect();

    // Not a terminal: the line settings cannot be applied.
    setenv("KRM5830_PORT", "/dev/null", 1);
    EXPECT_EQ(Connect(), KRM5830_E_PORT);
}

TEST(Link, PortIsExclusive) {
    PtyPeer peer;
    // flock belongs to the open file description, not to the process, so a second open in this
    // same process conflicts just as another program would.
    const int other = open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Connect(), KRM5830_E_PORT);  // someone else holds the line
    // Closing the only descriptor of that open drops its lock, which lets the next Connect
    // succeed.
    close(other);

    ASSERT_EQ(Connect(), KRM5830_OK);
    const int second = open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY);
    // The open itself may be refused while the library holds the port; that is exclusive too, so
    // only a successful open goes on to try the lock.
    if (second >= 0) {
        EXPECT_NE(flock(second, LOCK_EX | LOCK_NB), 0);
        close(second);
    }
    Disconnect();
}

TEST(Link, RepeatedConnectKeepsOneReceiverAndOnePort) {
    PtyPeer peer;
    // One round first: a sanitizer runtime starts a helper thread of its own
    // with the first thread we create.
    ASSERT_EQ(Connect(), KRM5830_OK);
    Disconnect();
    // The baseline is taken with the peer already open. Both counts include "." and "..", and the
    // fd count also the descriptor opendir uses, so only differences between counts mean anything.
    const size_t fds = entries("/proc/self/fd"), threads = entries("/proc/self/task");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Connect(), KRM5830_OK);
    EXPECT_EQ(entries("/proc/self/task"), threads + 1);
    EXPECT_EQ(entries("/proc/self/fd"), fds + 3);  // the port and the receiver's two wake-ups
    int v = -1;
    EXPECT_EQ(exchange(peer, [&] { return GetMCUVersion(&v); }, frame(0, 2, 1, {9})), 1);
    // One Disconnect has to undo all five Connects: they are not counted, and the thread and three
    // descriptors must be gone.
    Disconnect();
    EXPECT_EQ(entries("/proc/self/task"), threads);
    EXPECT_EQ(entries("/proc/self/fd"), fds);
}

using Receiver = Linked;

TEST_F(Receiver, GarbageBeforeTheReplyIsSkipped) {
    Bytes reply = {0x13, 0xF2, 0x00, 0xF0};                       // noise, stray end and escape
    reply.insert(reply.end(), {0xF1, 0x00, 0x02, 0x01, 0x05, 0x33, 0xF2});  // bad checksum
    reply.insert(reply.end(), {0xF1, 0x00, 0x02});                // broken off by ...
    reply.push_back(0xF1);                                         // ... a second start byte
    reply.insert(reply.end(), 1025, 0x11);                         // overlong frame
    reply.push_back(0xF2);
    const Bytes good = frame(0, 2, 1, {0x77});
    reply.insert(reply.end(), good.begin(), good.end());
    // The bad frame carries 0x05 and the good one 0x77, so the final value shows which of them was
    // accepted.
    int v = -1;
    EXPECT_EQ(exchange(peer, [&] { return GetMCUVersion(&v); }, reply), 1);
    EXPECT_EQ(v, 0x77);
}

TEST_F(Receiver, LateReplyIsWipedByTheNextRequest) {
    int v = -1;
    Bytes request;
    // The empty reply means nothing is answered, so the call runs into its timeout and must leave
    // v untouched.
    EXPECT_EQ(exchange(peer, [&] { return GetMCUVersion(&v); }, {}, &request), KRM5830_E_TIMEOUT);
    EXPECT_EQ(request, kVersionRequest);
    EXPECT_EQ(v, -1);
    peer.send(frame(0, 2, 1, {0x07}));  // the late reply, before the next request
    // Gives the receiver time to take in the late frame, so that it is already there when the next
    // request starts.
    std::this_thread::sleep_for(50ms);
    // Both replies answer the same command, so a leftover would be accepted as valid and give 7
    // instead of 9.
    EXPECT_EQ(exchange(peer, [&] { return GetMCUVersion(&v); }, frame(0, 2, 1, {0x09})), 1);
    EXPECT_EQ(v, 9);
}

TEST_F(Receiver, RepliesSplitAcrossWritesAreReassembled) {
    int mv = -1;
    auto result = std::async(std::launch::async, [&] { return GetSupplyVoltage(&mv); });
    // The reply may start only after the request is on the line; anything sent earlier would count
    // as left over from before it.
    ASSERT_FALSE(peer.nextRequest().empty());
    for (uint8_t byte : frame(0, 2, 11, {0x2C, 0x01})) {
        peer.send({byte});
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(result.get(), 1);
    // The data bytes are low byte first: 0x2C, 0x01 is 0x012C = 300, and the library reports it
    // times 100, giving 30000.
    EXPECT_EQ(mv, 30000);
}

TEST_F(Receiver, HangUpNeitherSpinsNorHangsAndTheDeviceCanComeBack) {
    peer.hangUp();
    std::this_thread::sleep_for(50ms);
    const double before = cpuSeconds();
    // Spinning would use about 0.3 s of CPU in this interval; the limit of half that leaves room
    // for ordinary background work.
    std::this_thread::sleep_for(300ms);
    // A receiver looping on the dead device would burn the whole interval.
    EXPECT_LT(cpuSeconds() - before, 0.15);

    int v = -1;
    const int rc = GetMCUVersion(&v);
    EXPECT_TRUE(rc == KRM5830_E_WRITE || rc == KRM5830_E_TIMEOUT) << rc;

    PtyPeer back;  // the device returns under a new name
    // There is no Disconnect before this, so Connect itself must notice that the old port is dead
    // and open the one KRM5830_PORT now names.
    ASSERT_EQ(Connect(), KRM5830_OK);
    EXPECT_EQ(exchange(back, [&] { return GetMCUVersion(&v); }, frame(0, 2, 1, {3})), 1);
    EXPECT_EQ(v, 3);
}

TEST(Link, DisconnectPutsBackTheLineSettingsFound) {
    PtyPeer peer;
    const int fd = open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios mine{};
    ASSERT_EQ(tcgetattr(fd, &mine), 0);
    // Picks settings the library must change, canonical input with echo at 9600 baud, so that
    // putting them back can be told from never having touched them.
    mine.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(cfsetspeed(&mine, B9600), 0);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &mine), 0);
    // Reads the settings back because the terminal driver may adjust what it was given; the
    // comparison needs what was really in force.
    ASSERT_EQ(tcgetattr(fd, &mine), 0);

    ASSERT_EQ(Connect(), KRM5830_OK);
    termios during{};
    // Terminal settings belong to the device, not to a descriptor, so this separate fd sees what
    // the library applied.
    ASSERT_EQ(tcgetattr(fd, &during), 0);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));

    Disconnect();
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_iflag, mine.c_iflag);
    EXPECT_EQ(after.c_oflag, mine.c_oflag);
    EXPECT_EQ(after.c_cflag, mine.c_cflag);
    EXPECT_EQ(after.c_lflag, mine.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    close(fd);
}

// Many threads connecting and disconnecting while another sends requests and
// a third keeps opening files that may get a closed port's descriptor number.
TEST(Link, ConcurrentConnectAndDisconnectEndCleanly) {
    PtyPeer peer;
    std::atomic<bool> churning{true};
    std::atomic<int> strayBytes{0};
    std::thread requester([&] {
        while (churning) {
            int v = -1;
            const int rc = GetMCUVersion(&v);
            // Nobody answers on this peer, so only these three errors are possible outcomes;
            // anything else, success included, adds 1000 to the counter that must stay zero.
            if (rc != KRM5830_E_PORT && rc != KRM5830_E_TIMEOUT && rc != KRM5830_E_WRITE) strayBytes += 1000;
        }
    });
    std::thread reuser([&] {
        char name[] = "/tmp/krm5830-reuse-XXXXXX";
        const int keep = mkstemp(name);
        // The unlinked file lives on through keep alone and starts out empty.
        unlink(name);
        while (churning) {
            const int fd = open("/proc/self/exe", O_RDONLY);  // any descriptor number
            // dup takes the lowest free number, often one the library has just closed. A request
            // written to a stale port number would then land in this file and make it grow, which
            // fstat shows at the end.
            const int probe = dup(keep);
            if (fd >= 0) close(fd);
            if (probe >= 0) close(probe);
        }
        struct stat info {};
        fstat(keep, &info);
        strayBytes += static_cast<int>(info.st_size);
        close(keep);
    });
    std::vector<std::thread> lifecycles;
    for (int t = 0; t < 8; ++t) {
        lifecycles.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                const int rc = Connect();
                EXPECT_TRUE(rc == KRM5830_OK || rc == KRM5830_E_PORT) << rc;
                Disconnect();
            }
        });
    }
    for (auto& t : lifecycles) t.join();
    // The lifecycle threads stop after 50 rounds, but the other two loop until this flag falls, so
    // it is cleared after the first joins and before the last.
    churning = false;
    requester.join();
    reuser.join();
    EXPECT_EQ(strayBytes, 0);

    // A fresh peer and a full exchange show that the 400 racing rounds left no broken state
    // behind.
    PtyPeer back;
    ASSERT_EQ(Connect(), KRM5830_OK);
    int v = -1;
    EXPECT_EQ(exchange(back, [&] { return GetMCUVersion(&v); }, frame(0, 2, 1, {4})), 1);
    EXPECT_EQ(v, 4);
    Disconnect();
}
