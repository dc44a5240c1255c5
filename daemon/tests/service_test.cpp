// SPDX-License-Identifier: MIT
// krm5830d as a real process between the simulator and its clients: the
// library through the socket, and hand-made clients for misbehaviour.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cstring>

#include "krm5830.h"
#include "notify_listener.h"
#include "port_diagnosis.h"
#include "raw_client.h"
#include "service_frames.h"
#include "service_process.h"
#include "sim_process.h"

using krm5830::testing::ServiceProcess;
using krm5830::testing::SimProcess;
using namespace krm5830::testing;
using namespace std::chrono_literals;

namespace {

// Tests the service end to end, with the simulator on its line and clients on its sockets. The
// Shared fixture starts a fresh simulator and service for each test and connects the library,
// which finds its socket through KRM5830_PORT. Raw clients supply the misbehaviour, while
// simulator counters, the service's log and the library's own results show the effect. Connect and
// Disconnect take no handle, so the library's connection is shared by the whole process.
const Bytes kVersionQuery = encode(0, 2, 1);
// Greetings are compared in the form nextFrame returns, the bare body, whereas kVersionQuery is
// the encoded frame that goes on the wire.
const Bytes kGreetingUp = {krm5830::kServiceGroup, krm5830::kServiceKind, krm5830::kNoticeLineState,
                           krm5830::kServiceLineUp};
const Bytes kGreetingFull = {krm5830::kServiceGroup, krm5830::kServiceKind, krm5830::kNoticeLineState,
                             krm5830::kServiceFull};

// The callback has no context argument, so the value passes through a global; it is atomic because
// the library may call from another thread.
std::atomic<int> lastAlarm{-1};
void onAlarm(unsigned char value) { lastAlarm = value; }

// Tests the condition before the deadline, so it runs at least once, even with a limit of zero.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

struct Shared : testing::Test {
    SimProcess sim;
    // Declared after sim: it needs the simulator's link to start and is torn down first.
    ServiceProcess service{sim.linkPath()};

    void SetUp() override { ASSERT_EQ(connectTo(service.socketPath()), KRM5830_OK); }
    void TearDown() override {
        RegisterSystemAlarmCallBackFunction(nullptr);
        Disconnect();
    }
    int connectTo(const std::string& socket) {
        setenv("KRM5830_PORT", socket.c_str(), 1);
        return Connect();
    }
    // Drops the three-character prefix of the reply, so "OK 12" gives 12.
    int simValue(const std::string& what) { return std::stoi(sim.command(what).substr(3)); }
};

TEST_F(Shared, ReadOnlySocketRefusesEverySetAndServesQueriesAndAlarms) {
    ASSERT_EQ(connectTo(service.readOnlySocketPath()), KRM5830_OK);
    EXPECT_TRUE(service.waitForLog("uid " + std::to_string(getuid()) + ", pid " + std::to_string(getpid()) +
                                   ", read-only"));
    // Taken before the sets, which run while the array below is initialised rather than in the
    // loop.
    const int gpsBefore = simValue("get gps_byte");
    const int framesBefore = simValue("frames");
    const unsigned char value = 0x08;
    // GPS is asked for the opposite of its present state, so a set that got through would show in
    // gps_byte.
    const struct {
        const char* name;
        int result;
    } sets[] = {{"GPS", SetGPSControl(gpsBefore == 0 ? 1 : 0)}, {"load defaults", SetLoadDefault()},
                {"save", SetFlashUpdate()}, {"G-sensor write", SetGsensorData(45, &value, 1)},
                {"watchdog", SetWatchdogTimer(10)}};
    for (const auto& s : sets) EXPECT_EQ(s.result, 0) << s.name;
    EXPECT_EQ(simValue("frames"), framesBefore);
    EXPECT_EQ(simValue("get gps_byte"), gpsBefore);

    int gps = -1;
    EXPECT_EQ(GetGPSStatus(&gps), KRM5830_OK);
    EXPECT_EQ(gps, gpsBefore);
    lastAlarm = -1;
    RegisterSystemAlarmCallBackFunction(&onAlarm);
    ASSERT_EQ(sim.command("alarm 6").substr(0, 2), "OK");
    EXPECT_TRUE(eventually([] { return lastAlarm == 6; }));
}

TEST_F(Shared, SimulatorHangUpHealsWithoutTheClientReconnecting) {
    ASSERT_EQ(sim.command("fault hangup").substr(0, 2), "OK");
    ASSERT_TRUE(service.waitForLog("MCU line down"));
    int version = -1;
    // Queries fail until the service has reopened the line, so this retries on the connection it
    // already has.
    EXPECT_TRUE(eventually([&] { return GetMCUVersion(&version) == KRM5830_OK; }));
    EXPECT_EQ(version, simValue("get mcu_version"));
}

TEST_F(Shared, RestartedServiceTakesTheNextConnect) {
    service.restart();
    int version = -1;
    // The old connection ended with the old process, so this call has to fail until Connect is
    // called again.
    EXPECT_NE(GetMCUVersion(&version), KRM5830_OK);
    ASSERT_EQ(Connect(), KRM5830_OK);
    EXPECT_EQ(GetMCUVersion(&version), KRM5830_OK);
}

TEST_F(Shared, GarbageSenderIsDisconnectedAndTheOthersCarryOn) {
    RawClient noisy(service.socketPath());
    ASSERT_EQ(noisy.greeting(), kGreetingUp);
    noisy.send(Bytes(8192, 0x00));
    EXPECT_TRUE(noisy.closedWithin(10s));
    EXPECT_TRUE(service.waitForLog("that are not requests"));
    int version = -1;
    EXPECT_EQ(GetMCUVersion(&version), KRM5830_OK);
}

TEST_F(Shared, ClientThatNeverReadsIsDisconnectedAndTheOthersCarryOn) {
    RawClient deaf(service.socketPath());
    // Alarm floods until its queue overflows; the library keeps reading them.
    bool dropped = false;
    // Several rounds, since the kernel's socket buffers fill before the service's own queue,
    // bounded at 64 KiB, starts to grow.
    for (int round = 0; round < 30 && !dropped; ++round) {
        ASSERT_EQ(sim.command("alarm 1 10000").substr(0, 2), "OK");
        dropped = service.waitForLog("does not read", 1, 500ms);
    }
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(deaf.closedWithin(10s));
    int version = -1;
    EXPECT_TRUE(eventually([&] { return GetMCUVersion(&version) == KRM5830_OK; }));
}

TEST_F(Shared, ClientGoneInTheMiddleOfARequestLeavesNothingBehind) {
    ASSERT_EQ(sim.command("fault delay 300").substr(0, 2), "OK");
    {
        RawClient quitter(service.socketPath());
        ASSERT_EQ(quitter.greeting(), kGreetingUp);
        quitter.send(kVersionQuery);
        ASSERT_TRUE(eventually([&] { return simValue("frames") == 1; }));
    }
    // Same key: waits for the quitter's late reply, which goes nowhere, then gets its own.
    int version = -1;
    EXPECT_EQ(GetMCUVersion(&version), KRM5830_OK);
    EXPECT_EQ(version, simValue("get mcu_version"));
    EXPECT_EQ(simValue("frames"), 2);
}

TEST_F(Shared, SixtyFourClientsAreServedAndTheSixtyFifthIsRefused) {
    Disconnect();
    ASSERT_TRUE(service.waitForLog("left"));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<RawClient>(service.socketPath()));
        ASSERT_EQ(clients.back()->greeting(), kGreetingUp) << i;
    }
    for (auto& c : clients) c->send(kVersionQuery);
    const uint8_t version = static_cast<uint8_t>(simValue("get mcu_version"));
    for (auto& c : clients) EXPECT_EQ(c->nextFrame(), (Bytes{0, 2, 1, version}));

    RawClient extra(service.socketPath());
    EXPECT_EQ(extra.greeting(), kGreetingFull);
    EXPECT_TRUE(extra.closedWithin(5s));
    EXPECT_EQ(Connect(), KRM5830_E_PORT);
    EXPECT_TRUE(service.waitForLog("refused a client", 2));

    clients.pop_back();
    EXPECT_TRUE(eventually([] { return Connect() == KRM5830_OK; }));
}

// The line behind a link the test repoints, so it can stay down for a while.
TEST(SharedLine, RequestsFailAtOnceWhileTheLineIsDownAndWorkOnceItIsBack) {
    auto first = std::make_unique<SimProcess>();
    const std::string line = first->linkPath() + ".shared";
    const auto pointAt = [&](const std::string& target) {
        // create_symlink fails when the name exists, so the old link goes first.
        std::filesystem::remove(line);
        std::filesystem::create_symlink(target, line);
    };
    pointAt(first->linkPath());
    ServiceProcess service(line);
    setenv("KRM5830_PORT", service.socketPath().c_str(), 1);
    ASSERT_EQ(Connect(), KRM5830_OK);

    first->stop();
    ASSERT_TRUE(service.waitForLog("MCU line down"));
    int version = -1;
    // Answered by the service, not by the reply timeout.
    EXPECT_EQ(GetMCUVersion(&version), KRM5830_E_WRITE);
    EXPECT_EQ(SetGPSControl(1), KRM5830_E_WRITE);

    SimProcess second;
    pointAt(second.linkPath());
    // The first line-up message dates from the service's start, so the second marks the reopened
    // line.
    ASSERT_TRUE(service.waitForLog("MCU line up", 2));
    EXPECT_EQ(GetMCUVersion(&version), KRM5830_OK);  // same connection
    Disconnect();

    second.stop();
    ASSERT_TRUE(service.waitForLog("MCU line down", 2));
    EXPECT_EQ(Connect(), KRM5830_E_PORT);  // as for a missing device
    std::filesystem::remove(line);
}


// The G-sensor read is one key for every register range: two readers of
// different ranges must each get their own registers.
ServiceProcess::Settings quiet() {
    ServiceProcess::Settings settings;
    settings.verbose = false;
    return settings;
}

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct SameKey : Shared {
    std::vector<uint8_t> registers;  // 0 to 5 as the simulator holds them
    void SetUp() override {
        Shared::SetUp();
        for (int r = 1; r <= 5; ++r) ASSERT_EQ(sim.command("set gsensor " + std::to_string(r) + " " + std::to_string(0x10 + r)).substr(0, 2), "OK");
        for (int r = 0; r <= 5; ++r) registers.push_back(static_cast<uint8_t>(simValue("get gsensor " + std::to_string(r))));
    }
    Bytes registerZeroQuery() const { return encode(0, 2, 35, {0, 1}); }
    Bytes registerZeroReply() const { return {0, 2, 35, 0, registers[0]}; }
    // GetGsensorData(1, buf, 5); "" when it returned 1 with registers 1 to 5.
    std::string readOneToFive() {
        unsigned char buffer[5] = {};
        const int rc = GetGsensorData(1, buffer, 5);
        if (rc != KRM5830_OK) return "result " + std::to_string(rc);
        if (std::memcmp(buffer, registers.data() + 1, 5) != 0) return "registers of another request";
        return "";
    }
};

// A client repeating its request while the first is on the line, four at a
// time on the read-only socket, reading what it gets: every reply on both
// sides is checked.
TEST_F(SameKey, RepeatedRequestsNeverAnswerAnotherClient) {
    std::atomic<bool> stop{false};
    std::atomic<int> rawReplies{0}, rawWrong{0};
    std::thread repeater([&] {
        RawClient raw(service.readOnlySocketPath());
        raw.greeting();
        Bytes four;
        const Bytes query = registerZeroQuery();
        for (int i = 0; i < 4; ++i) four.insert(four.end(), query.begin(), query.end());
        while (!stop) {
            if (!raw.send(four)) return;
            for (int i = 0; i < 4; ++i) {
                const Bytes reply = raw.nextFrame(3s);
                if (reply.empty()) return;
                ++rawReplies;
                if (reply != registerZeroReply()) ++rawWrong;
            }
        }
    });
    std::map<std::string, int> wrong;
    for (int i = 0; i < 300; ++i)
        if (const std::string w = readOneToFive(); !w.empty()) ++wrong[w];
    stop = true;
    repeater.join();
    EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
    EXPECT_GT(rawReplies, 0);
    EXPECT_EQ(rawWrong, 0);
}

// A request whose wait ended does not hand its late reply to the next asker
// of its key: a late reply (delayed past the timeout) and a duplicated reply.
TEST_F(SameKey, LateOrDuplicatedReplyNeverAnswersTheNextAsker) {
    struct Case {
        const char* faults[2];
        std::chrono::milliseconds secondAsks;  // after the first
        int expected;                           // the second asker's result
        int rounds;
    };
    const Case cases[] = {
        {{"fault delay 1500 2", nullptr}, 600ms, KRM5830_E_TIMEOUT, 3},
        {{"fault delay 300 1", "fault duplicate 1"}, 100ms, KRM5830_OK, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults[0]);
        for (int round = 0; round < c.rounds; ++round) {
            ASSERT_EQ(sim.command("fault clear").substr(0, 2), "OK");
            for (const char* f : c.faults) {
                if (f != nullptr) {
                    ASSERT_EQ(sim.command(f).substr(0, 2), "OK");
                }
            }
            RawClient first(service.socketPath());
            ASSERT_EQ(first.greeting(), kGreetingUp);
            first.send(registerZeroQuery());
            std::this_thread::sleep_for(c.secondAsks);
            unsigned char buffer[5] = {};
            const int rc = GetGsensorData(1, buffer, 5);
            EXPECT_EQ(rc, c.expected) << "round " << round;
            if (rc == KRM5830_OK) {
                EXPECT_EQ(std::memcmp(buffer, registers.data() + 1, 5), 0) << "round " << round;
            }
            // The first asker gets its own reply or hears that it timed out,
            // never the second's reply.
            const Bytes timedOut = {krm5830::kServiceGroup, krm5830::kServiceKind, krm5830::kNoticeTimedOut, 0, 2, 35};
            for (Bytes f = first.nextFrame(200ms); !f.empty(); f = first.nextFrame(200ms))
                EXPECT_TRUE(f == registerZeroReply() || f == timedOut) << testing::PrintToString(f);
            std::this_thread::sleep_for(c.expected == KRM5830_OK ? 100ms : 2s);  // the delayed replies are out
        }
    }
}

// The request right after a timeout of its key may wait in the service for
// the late reply (or the grace), but then has its full reply time: it
// succeeds, whether the MCU was silent or only late.
TEST_F(Shared, RequestAfterATimeoutOfItsKeyGetsItsFullReplyTime) {
    const int expected = simValue("get mcu_version");
    const struct {
        const char* fault;
        const char* after;  // sent once the first request timed out
    } cases[] = {
        {"silent on", "silent off"},
        {"fault delay 1500 1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(sim.command(c.fault).substr(0, 2), "OK");
            int version = -1;
            ASSERT_EQ(GetMCUVersion(&version), KRM5830_E_TIMEOUT) << "round " << round;
            if (c.after != nullptr) {
                ASSERT_EQ(sim.command(c.after).substr(0, 2), "OK");
            }
            EXPECT_EQ(GetMCUVersion(&version), KRM5830_OK) << "round " << round;
            EXPECT_EQ(version, expected);
        }
    }
}

#ifdef KRM5830CTL_PATH
// Another local user (nobody, through setpriv) reaches only the read-only
// socket: it reads the board as the owner does, its set changes nothing and
// is reported as refused, and the full-access socket turns it away.
TEST_F(Shared, AnotherLocalUserReadsThroughTheReadOnlySocketAndChangesNothing) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(::chmod(service.dir().c_str(), 0755), 0);  // as /run/krm5830 is
    // The sanitizers' options name suppression files that user may not read.
    const auto asNobody = [](const std::string& socket, const std::string& args) {
        const std::string command = "/usr/bin/env -u ASAN_OPTIONS -u LSAN_OPTIONS -u TSAN_OPTIONS -u UBSAN_OPTIONS "
                                    "/usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                                    std::string(KRM5830CTL_PATH) + (socket.empty() ? "" : " --port '" + socket + "'") +
                                    " " + args + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        for (size_t n; pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        const int status = pipe == nullptr ? -1 : ::pclose(pipe);
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
    };
    if (asNobody("", "--version").first != 0) GTEST_SKIP() << "nobody cannot run " << KRM5830CTL_PATH << " from here";
    const int gps = simValue("get gps_byte");
    const auto read = asNobody(service.readOnlySocketPath(), "get gps");
    EXPECT_EQ(read.first, 0) << read.second;
    EXPECT_EQ(read.second, gps ? "on\n" : "off\n");
    const auto set = asNobody(service.readOnlySocketPath(), gps ? "set gps off" : "set gps on");
    EXPECT_NE(set.first, 0) << set.second;
    EXPECT_NE(set.second.find("refused"), std::string::npos) << set.second;
    EXPECT_EQ(simValue("get gps_byte"), gps);
    const auto full = asNobody(service.socketPath(), "get gps");
    EXPECT_NE(full.first, 0) << full.second;
    EXPECT_NE(full.second.find("permission denied"), std::string::npos) << full.second;
}
#endif

// One read-only client that floods one request (a key of its own) and never
// reads: it is dropped, the MCU sees a bounded number of frames, and an
// honest client gets every answer right meanwhile.
TEST_F(Shared, FloodingClientIsBoundedAndTheHonestOneIsServed) {
    const int expected = simValue("get mcu_version");
    const int framesBefore = simValue("frames");
    std::atomic<bool> closed{false};
    std::thread flooder([&] {
        RawClient raw(service.readOnlySocketPath());
        Bytes burst;
        const Bytes query = encode(0, 2, 2);
        for (int i = 0; i < 500; ++i) burst.insert(burst.end(), query.begin(), query.end());
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until)
            if (!raw.send(burst)) break;
        closed = raw.closedWithin(10s);
    });
    int wrong = 0;
    for (int i = 0; i < 200; ++i) {
        int version = -1;
        if (GetMCUVersion(&version) != KRM5830_OK || version != expected) ++wrong;
    }
    flooder.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(closed);
    // The honest client's 200 and a few of the flood's: never the flood itself.
    EXPECT_LT(simValue("frames") - framesBefore, 200 + 100);
}

// The line stops taking bytes (its far end stopped) while a client floods:
// the service keeps greeting new clients and answering the ones it has.
TEST_F(Shared, StoppedLineNeverFreezesTheService) {
    ASSERT_EQ(kill(sim.pid(), SIGSTOP), 0);
    std::thread flooder([&] {
        RawClient raw(service.readOnlySocketPath());
        Bytes burst;
        for (uint8_t q : {1, 2, 3, 4, 10, 11, 16, 17}) {
            const Bytes query = encode(0, 2, q);
            for (int i = 0; i < 50; ++i) burst.insert(burst.end(), query.begin(), query.end());
        }
        for (int i = 0; i < 200; ++i)
            if (!raw.send(burst)) break;
    });
    std::this_thread::sleep_for(500ms);
    {
        RawClient newcomer(service.socketPath());
        EXPECT_EQ(newcomer.greeting(5s), kGreetingUp);
    }
    int version = -1;
    EXPECT_EQ(GetMCUVersion(&version), KRM5830_E_TIMEOUT);
    flooder.join();
    ASSERT_EQ(kill(sim.pid(), SIGCONT), 0);
    EXPECT_TRUE(eventually([&] { return GetMCUVersion(&version) == KRM5830_OK; }));
    EXPECT_EQ(version, simValue("get mcu_version"));
}

// Sixty-four idle read-only clients leave the full-access socket its own 64.
TEST_F(Shared, EachSocketHasItsOwnClientLimit) {
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < 64; ++i) {
        readers.push_back(std::make_unique<RawClient>(service.readOnlySocketPath()));
        ASSERT_EQ(readers.back()->greeting(), kGreetingUp) << i;
    }
    RawClient extraReader(service.readOnlySocketPath());
    EXPECT_EQ(extraReader.greeting(), kGreetingFull);
    ASSERT_EQ(Connect(), KRM5830_OK);
    int version = -1;
    EXPECT_EQ(GetMCUVersion(&version), KRM5830_OK);
}

// A full service is told apart from one without a line, in the words the
// tool and the utility show.
TEST(SharedFull, DiagnosisSaysTheServiceIsFull) {
    SimProcess sim;
    ServiceProcess service(sim.linkPath(), {"--max-clients", "1"});
    RawClient only(service.socketPath());
    ASSERT_EQ(only.greeting(), kGreetingUp);
    setenv("KRM5830_PORT", service.socketPath().c_str(), 1);
    EXPECT_EQ(Connect(), KRM5830_E_PORT);
    const std::string text = portdiag::explainConnectFailure();
    EXPECT_NE(text.find("the service is full"), std::string::npos) << text;
    EXPECT_EQ(text.find("no line"), std::string::npos) << text;
}

// Clients that have gone never count against the limit, even when the next
// one comes at once.
TEST(SharedFull, ClosedConnectionsStopCountingAtOnce) {
    SimProcess sim;
    ServiceProcess service(sim.linkPath(), {"--max-clients", "1", "--max-read-only-clients", "1"});
    for (const std::string& socket : {service.socketPath(), service.readOnlySocketPath()}) {
        int refused = 0;
        for (int i = 0; i < 200; ++i) {
            RawClient c(socket);
            if (c.greeting() != kGreetingUp) ++refused;
        }
        EXPECT_EQ(refused, 0) << socket;
    }
}

// Without --verbose the client traffic of unprivileged users is summarised
// in a line, not logged one line per connection.
TEST(SharedQuiet, ClientTrafficIsCountedNotLogged) {
    SimProcess sim;
    ServiceProcess service(sim.linkPath(), {"--max-read-only-clients", "2"}, quiet());
    const size_t linesBefore = lineCount(service.log());
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 2; ++i) held.push_back(std::make_unique<RawClient>(service.readOnlySocketPath()));
    for (int i = 0; i < 300; ++i) {
        RawClient c(service.readOnlySocketPath());
        c.nextFrame(1s);
    }
    RawClient noisy(service.socketPath());
    noisy.send(Bytes(8192, 0));
    EXPECT_TRUE(noisy.closedWithin(10s));
    ASSERT_EQ(service.stop(), 0);
    const std::string log = service.log();
    EXPECT_LE(lineCount(log) - linesBefore, 3u) << log;
    EXPECT_NE(log.find("3 clients connected, 300 refused (service full), 1 disconnected"), std::string::npos) << log;
}

// Out of descriptors, the service rests instead of retrying accept at once,
// and serves the waiting clients once descriptors are free again.
TEST(SharedQuiet, OutOfDescriptorsBacksOff) {
    SimProcess sim;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 24;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &small), 0);
    std::unique_ptr<ServiceProcess> service;
    try {
        service = std::make_unique<ServiceProcess>(sim.linkPath(), std::vector<std::string>{},
                                                   quiet());
    } catch (...) {
        setrlimit(RLIMIT_NOFILE, &saved);
        throw;
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 40; ++i) clients.push_back(std::make_unique<RawClient>(service->socketPath()));
    ASSERT_TRUE(service->waitForLog("Too many open files"));
    std::this_thread::sleep_for(2s);
    const std::string log = service->log();
    size_t told = 0;
    for (size_t at = log.find("Too many open files"); at != std::string::npos; at = log.find("Too many open files", at + 1)) ++told;
    EXPECT_EQ(told, 1u) << log;
    // The first ones leave: the ones that waited are served.
    clients.erase(clients.begin(), clients.begin() + 30);
    EXPECT_EQ(clients.back()->greeting(10s), kGreetingUp);
}

// A line that cannot be opened is logged with its path and the reason, also
// without --verbose, and not at every try.
TEST(SharedQuiet, UnopenableLineIsLoggedWithPathAndReason) {
    auto sim = std::make_unique<SimProcess>();
    const std::string line = sim->linkPath() + ".shared";
    std::filesystem::create_symlink(sim->linkPath(), line);
    ServiceProcess service(line, {}, quiet());
    sim->stop();
    ASSERT_TRUE(service.waitForLog("MCU line down (" + line + ")"));
    const std::string reason = line + " does not exist";
    ASSERT_TRUE(service.waitForLog(reason));
    std::this_thread::sleep_for(3s);  // several tries
    EXPECT_FALSE(service.waitForLog(reason, 2, 0ms)) << service.log();
    std::filesystem::remove(line);
}

struct SharedSmall : testing::Test {
    SimProcess sim;
};

// A client that shuts its sending side after its request still gets the reply.
TEST_F(SharedSmall, HalfClosedClientStillGetsItsReply) {
    ServiceProcess service(sim.linkPath());
    RawClient c(service.socketPath());
    ASSERT_EQ(c.greeting(), kGreetingUp);
    c.send(kVersionQuery);
    c.shutdownSending();
    const uint8_t version = static_cast<uint8_t>(std::stoi(sim.command("get mcu_version").substr(3)));
    EXPECT_EQ(c.nextFrame(), (Bytes{0, 2, 1, version}));
    EXPECT_TRUE(c.closedWithin(5s));
}

TEST_F(SharedSmall, HangUpSignalKeepsItServing) {
    ServiceProcess service(sim.linkPath());
    ASSERT_EQ(kill(service.pid(), SIGHUP), 0);
    ASSERT_TRUE(service.waitForLog("full-access and"));
    RawClient c(service.socketPath());
    EXPECT_EQ(c.greeting(), kGreetingUp);
}

// Under umask 077 the directory the service creates still lets everyone
// reach the read-only socket.
TEST_F(SharedSmall, CreatedDirectoryLetsEveryoneReachTheReadOnlySocket) {
    const mode_t old = umask(077);
    std::unique_ptr<ServiceProcess> service;
    try {
        service = std::make_unique<ServiceProcess>(sim.linkPath(), std::vector<std::string>{},
                                                   [] {
                                                       ServiceProcess::Settings settings;
                                                       settings.socketSubdir = "run";
                                                       return settings;
                                                   }());
    } catch (...) {
        umask(old);
        throw;
    }
    umask(old);
    struct stat dir{}, socket{};
    ASSERT_EQ(stat((service->dir() + "/run").c_str(), &dir), 0);
    ASSERT_EQ(stat(service->readOnlySocketPath().c_str(), &socket), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0755u);
    EXPECT_EQ(socket.st_mode & 0777, 0666u);
}

// A service that exits leaves alone the sockets a successor made on its paths.
TEST_F(SharedSmall, ExitingServiceLeavesItsSuccessorsSockets) {
    SimProcess secondSim;
    ServiceProcess first(sim.linkPath());
    std::filesystem::remove(first.socketPath());
    std::filesystem::remove(first.readOnlySocketPath());
    ServiceProcess::Settings same;
    same.dir = first.dir();
    ServiceProcess second(secondSim.linkPath(), {}, same);
    ASSERT_EQ(second.socketPath(), first.socketPath());
    first.stop();
    for (const std::string& socket : {second.socketPath(), second.readOnlySocketPath()}) {
        RawClient c(socket);
        EXPECT_EQ(c.greeting(), kGreetingUp) << socket;
    }
}

// The read-only socket passes exactly the query shapes the library sends.
TEST_F(SharedSmall, ReadOnlySocketPassesOnlyTheLibrarysQueryShapes) {
    ServiceProcess service(sim.linkPath());
    const struct {
        Bytes frame;
        bool reaches;
    } cases[] = {
        {encode(0, 2, 17, {0x55}), false},
        {encode(0, 2, 35, {1, 1, 0x08}), false},
        {encode(0, 2, 35, {60, 1}), false},
        {encode(0, 2, 17), true},
        {encode(0, 2, 35, {0, 2}), true},
    };
    RawClient c(service.readOnlySocketPath());
    ASSERT_EQ(c.greeting(), kGreetingUp);
    for (const auto& k : cases) {
        const int before = std::stoi(sim.command("frames").substr(3));
        c.send(k.frame);
        if (k.reaches) {
            EXPECT_FALSE(c.nextFrame().empty());
        } else {
            EXPECT_TRUE(c.nextFrame(300ms).empty());
        }
        EXPECT_EQ(std::stoi(sim.command("frames").substr(3)) - before, k.reaches ? 1 : 0)
            << testing::PrintToString(k.frame);
    }
}

}  // namespace

namespace {

// An id envelope (service_frames.h): [id_lo, id_hi, group, kind, command, data...].
Bytes withId(uint8_t command, uint16_t id, const Bytes& inner) {
    Bytes data{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    data.insert(data.end(), inner.begin(), inner.end());
    return encode(krm5830::kServiceGroup, krm5830::kServiceIdKind, command, data);
}
Bytes idBody(uint8_t command, uint16_t id, const Bytes& inner = {}) {
    Bytes body{krm5830::kServiceGroup, krm5830::kServiceIdKind, command, static_cast<uint8_t>(id),
               static_cast<uint8_t>(id >> 8)};
    body.insert(body.end(), inner.begin(), inner.end());
    return body;
}

// A client that asks by hand, with request ids or plain as an older library does.
struct Asker {
    RawClient raw;
    bool ids;
    uint16_t next = 1;
    Asker(const std::string& socket, bool withIds) : raw(socket), ids(withIds) {}
    void ask(const Bytes& request) {  // (group, kind, command, data...)
        const Bytes data(request.begin() + 3, request.end());
        raw.send(ids ? withId(krm5830::kIdRequest, next, request) : encode(request[0], request[1], request[2], data));
    }
    // The reply's (group, kind, command, data...), unwrapped; empty on a
    // verdict, timeout or a reply with another id (which fails the test).
    Bytes answer(std::chrono::milliseconds wait = 5s) {
        const Bytes f = raw.nextFrame(wait);
        if (!ids) return f.size() > 0 && f[0] == krm5830::kServiceGroup ? Bytes{} : f;
        const uint16_t id = next++;
        if (f.size() < 5 || f[0] != krm5830::kServiceGroup || f[1] != krm5830::kServiceIdKind) return {};
        EXPECT_EQ(f[3] | f[4] << 8, id) << testing::PrintToString(f);
        if (f[2] != krm5830::kIdReply || (f[3] | f[4] << 8) != id) return {};
        return Bytes(f.begin() + 5, f.end());
    }
};

}  // namespace

// The service announces request ids before its greeting; requests with and
// without ids are each answered in their own form, on both sockets, the
// verdicts too.
TEST_F(Shared, RequestsWithAndWithoutIdsAreEachAnsweredInTheirForm) {
    const uint8_t version = static_cast<uint8_t>(simValue("get mcu_version"));
    for (const std::string& socket : {service.socketPath(), service.readOnlySocketPath()}) {
        SCOPED_TRACE(socket);
        RawClient c(socket);
        ASSERT_EQ(c.greeting(), kGreetingUp);
        EXPECT_EQ(c.versionSeen(), krm5830::kServiceProtocolIds);
        c.send(withId(krm5830::kIdRequest, 0xBEEF, {0, 2, 1}));
        EXPECT_EQ(c.nextFrame(), idBody(krm5830::kIdReply, 0xBEEF, {0, 2, 1, version}));
        c.send(kVersionQuery);
        EXPECT_EQ(c.nextFrame(), (Bytes{0, 2, 1, version}));
        // A set on the read-only socket is answered by the service, in its envelope.
        if (socket == service.readOnlySocketPath()) {
            c.send(withId(krm5830::kIdRequest, 3, {0, 3, 32, 1}));
            EXPECT_EQ(c.nextFrame(), idBody(krm5830::kIdReply, 3, {0, 3, 32, 0}));
        }
    }
    ASSERT_EQ(sim.command("silent on").substr(0, 2), "OK");
    RawClient c(service.socketPath());
    ASSERT_EQ(c.greeting(), kGreetingUp);
    c.send(withId(krm5830::kIdRequest, 41, {0, 2, 1}));
    EXPECT_EQ(c.nextFrame(), idBody(krm5830::kIdTimedOut, 41));
    ASSERT_EQ(sim.command("silent off").substr(0, 2), "OK");
}

// On a line at the UART's pace a duplicated reply is split across reads: its
// copy must not answer the next request of its key, with ids or plain.
TEST(SharedPaced, DuplicatedReplyNeverAnswersTheNextRequestOfItsKey) {
    SimProcess sim({"--pace-baud", "115200"});
    ServiceProcess service(sim.linkPath());
    for (int r = 0; r <= 5; ++r)
        ASSERT_EQ(sim.command("set gsensor " + std::to_string(r) + " " + std::to_string(0x20 + r)).substr(0, 2), "OK");
    const Bytes registersFromZero = {0, 2, 35, 0, 0x20, 0x21, 0x22, 0x23, 0x24};
    const Bytes registersFromOne = {0, 2, 35, 0, 0x21, 0x22, 0x23, 0x24, 0x25};
    for (const bool ids : {true, false}) {
        SCOPED_TRACE(ids ? "with ids" : "plain");
        Asker c(service.socketPath(), ids);
        ASSERT_EQ(c.raw.greeting(), kGreetingUp);
        std::map<std::string, int> wrong;
        for (int round = 0; round < 10; ++round) {
            ASSERT_EQ(sim.command("fault duplicate 1").substr(0, 2), "OK");
            c.ask({0, 2, 35, 0, 5});
            if (c.answer() != registersFromZero) ++wrong["A"];
            c.ask({0, 2, 35, 1, 5});
            const Bytes b = c.answer();
            if (b == registersFromZero) ++wrong["B got A's registers"];
            else if (b != registersFromOne) ++wrong["B: " + testing::PrintToString(b)];
        }
        EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
    }
}

// A stopped service still takes connections but says nothing: it is told as
// not answering, never as having no line.
TEST(SharedDiagnosis, StoppedServiceIsNotAnsweringAndAFullReadOnlySocketNamesItsLimit) {
    SimProcess sim;
    ServiceProcess service(sim.linkPath(), {"--max-read-only-clients", "1"});
    RawClient only(service.readOnlySocketPath());
    ASSERT_EQ(only.greeting(), kGreetingUp);
    const std::string full = portdiag::explainPortFailure({service.readOnlySocketPath()});
    EXPECT_NE(full.find("--max-read-only-clients"), std::string::npos) << full;

    ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
    const std::string stopped = portdiag::explainPortFailure({service.socketPath()});
    ASSERT_EQ(kill(service.pid(), SIGCONT), 0);
    EXPECT_NE(stopped.find("krm5830d is not answering"), std::string::npos) << stopped;
    EXPECT_EQ(stopped.find("no line"), std::string::npos) << stopped;
}

// After more line changes than the log tells in a minute, the log's last
// word on the line is still its real state.
TEST(SharedQuiet, LogEndsWithTheLinesRealStateAfterManyHangUps) {
    SimProcess sim;
    ServiceProcess service(sim.linkPath(), {}, quiet());
    const auto lineUp = [&] {
        RawClient probe(service.socketPath());
        return probe.greeting(1s) == kGreetingUp;
    };
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(sim.command("fault hangup").substr(0, 2), "OK");
        ASSERT_TRUE(eventually([&] { return !lineUp(); }, 5s)) << i;
        ASSERT_TRUE(eventually(lineUp)) << i;
    }
    const auto lastLineWord = [&] {
        const std::string log = service.log();
        const size_t at = log.rfind("MCU line ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    EXPECT_TRUE(eventually([&] { return lastLineWord().rfind("MCU line up", 0) == 0; })) << service.log();
    EXPECT_NE(lastLineWord().find("left out"), std::string::npos) << lastLineWord();
}

namespace {

// Programs run as another local user (nobody, through setpriv) in the
// background; ended and reaped when it goes.
class AsNobody {
public:
    static bool possible() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }
    void start(std::vector<std::string> command) {
        std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        args.insert(args.end(), command.begin(), command.end());
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            char* noEnvironment[] = {nullptr};
            ::execve(argv[0], argv.data(), noEnvironment);
            ::_exit(127);
        }
        pids_.push_back(pid);
    }
    // Waits for them all; how many ended with status 0.
    int waitAll() {
        int ok = 0;
        for (pid_t pid : pids_) {
            int status = 0;
            if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++ok;
        }
        pids_.clear();
        return ok;
    }
    ~AsNobody() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        waitAll();
    }

private:
    std::vector<pid_t> pids_;
};

// Connects to the socket again and again, many at a time without waiting,
// and closes them at once, for the seconds given: the backlog stays full.
constexpr const char* kConnectLoop =
    "import socket, sys, time\n"
    "end = time.monotonic() + float(sys.argv[2])\n"
    "while time.monotonic() < end:\n"
    "    batch = []\n"
    "    for _ in range(64):\n"
    "        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
    "        s.setblocking(False)\n"
    "        try:\n"
    "            s.connect(sys.argv[1])\n"
    "        except OSError:\n"
    "            pass\n"
    "        batch.append(s)\n"
    "    for s in batch:\n"
    "        s.close()\n";

}  // namespace

// Another local user holds every read-only place and storms that socket with
// connections: the full-access socket is still served, old clients and new.
TEST(SharedStorm, ConnectionStormOnTheReadOnlySocketLeavesTheFullAccessOneServed) {
    if (!AsNobody::possible() || ::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs root, setpriv, python3";
    SimProcess sim;
    ServiceProcess service(sim.linkPath(), {}, quiet());
    ASSERT_EQ(::chmod(service.dir().c_str(), 0755), 0);  // as /run/krm5830 is
    std::vector<std::unique_ptr<RawClient>> places;
    for (int i = 0; i < 64; ++i) {
        places.push_back(std::make_unique<RawClient>(service.readOnlySocketPath()));
        ASSERT_EQ(places.back()->greeting(), kGreetingUp) << i;
    }
    setenv("KRM5830_PORT", service.socketPath().c_str(), 1);
    ASSERT_EQ(Connect(), KRM5830_OK);
    const int expected = std::stoi(sim.command("get mcu_version").substr(3));
    AsNobody storm;
    for (int i = 0; i < 4; ++i) storm.start({"/usr/bin/python3", "-c", kConnectLoop, service.readOnlySocketPath(), "4"});
    std::this_thread::sleep_for(300ms);  // under way
    std::map<std::string, int> failures;
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        // Normally a millisecond or so; a stuck service answers only when the storm ends.
        const auto asked = std::chrono::steady_clock::now();
        int version = -1;
        if (GetMCUVersion(&version) != KRM5830_OK || version != expected) ++failures["request"];
        // Greeted at once normally; a second is plenty on a loaded machine.
        RawClient newcomer(service.socketPath());
        if (newcomer.greeting(1s) != kGreetingUp) ++failures["newcomer"];
        if (std::chrono::steady_clock::now() - asked > 1500ms) ++failures["no answer within 1.5 s"];
    }
    EXPECT_EQ(storm.waitAll(), 4);
    Disconnect();
    EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
    ASSERT_EQ(service.stop(), 0);
    // The storm was real: refused, and told in one summary.
    const std::string log = service.log();
    const size_t at = log.find(" refused (service full)");
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_GT(std::stoul(log.substr(log.rfind(", ", at) + 2)), 100u) << log;
}

// Many read-only clients keep the G-sensor read queued on a paced line: an
// honest full-access caller of that key still gets its reply, every time.
TEST(SharedPaced, ReadOnlyClientsQueueingOneKeyNeverStarveAFullAccessCaller) {
    SimProcess sim({"--pace-baud", "115200"});
    ServiceProcess service(sim.linkPath(), {}, quiet());
    for (int r = 0; r <= 5; ++r)
        ASSERT_EQ(sim.command("set gsensor " + std::to_string(r) + " " + std::to_string(0x30 + r)).substr(0, 2), "OK");
    std::atomic<bool> stop{false};
    std::atomic<int> readOnlyReplies{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            std::vector<std::unique_ptr<RawClient>> mine;
            const Bytes fullRead = encode(0, 2, 35, {0, 127});
            for (int i = 0; i < 8; ++i) {
                mine.push_back(std::make_unique<RawClient>(service.readOnlySocketPath()));
                mine.back()->greeting();
                for (int k = 0; k < 8; ++k) mine.back()->send(fullRead);
            }
            // Each answer, reply or verdict, is followed by another read.
            while (!stop)
                for (auto& c : mine)
                    if (const Bytes f = c->nextFrame(1ms); !f.empty()) {
                        if (f[0] == 0) ++readOnlyReplies;
                        c->send(fullRead);
                    }
        });
    }
    EXPECT_TRUE(eventually([&] { return readOnlyReplies > 64; })) << readOnlyReplies;  // the load is on
    setenv("KRM5830_PORT", service.socketPath().c_str(), 1);
    EXPECT_EQ(Connect(), KRM5830_OK);
    std::map<std::string, int> wrong;
    for (int i = 0; i < 8; ++i) {
        unsigned char buffer[5] = {};
        const int rc = GetGsensorData(0, buffer, 5);
        const unsigned char expected[5] = {0x30, 0x31, 0x32, 0x33, 0x34};
        if (rc != KRM5830_OK) ++wrong["result " + std::to_string(rc)];
        else if (std::memcmp(buffer, expected, 5) != 0) ++wrong["registers"];
        int version = -1;
        if (GetMCUVersion(&version) != KRM5830_OK) ++wrong["version"];
    }
    stop = true;
    for (auto& r : readers) r.join();
    Disconnect();
    EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
}

// A read-only client that sends sets faster than it is answered is bounded
// like one sending requests: past its limit they count against it and it is
// dropped; nothing reaches the MCU.
TEST_F(Shared, ReadOnlySetFloodIsBoundedAndDropped) {
    const int framesBefore = simValue("frames");
    RawClient spammer(service.readOnlySocketPath());
    ASSERT_EQ(spammer.greeting(), kGreetingUp);
    Bytes burst;
    const Bytes set = encode(0, 3, 32, {1});
    for (int i = 0; i < 2000; ++i) burst.insert(burst.end(), set.begin(), set.end());
    spammer.send(burst);
    int answers = 0;
    while (!spammer.nextFrame(1s).empty()) ++answers;
    EXPECT_TRUE(spammer.closedWithin(5s));
    EXPECT_LT(answers, 100);  // a few reads' worth, not the 2000
    EXPECT_EQ(simValue("frames"), framesBefore);
    int version = -1;
    EXPECT_EQ(GetMCUVersion(&version), KRM5830_OK);
}

// Under systemd's watchdog the loop tells systemd it is alive at half the
// period, also with nothing else to do, and while clients keep it busy.
TEST(SharedWatchdog, TheLoopFeedsSystemdsWatchdog) {
    krm5830::testing::NotifyListener notify;
    SimProcess sim;
    ServiceProcess::Settings settings;
    settings.notifySocket = notify.path();
    settings.watchdog = 400ms;
    ServiceProcess service(sim.linkPath(), {}, settings);
    ASSERT_TRUE(notify.waitForStatus("MCU line up", 10s)) << service.log();
    EXPECT_TRUE(notify.sawReady());
    for (size_t beat = 1; beat <= 3; ++beat) ASSERT_TRUE(notify.waitForLine("WATCHDOG=1", beat, 5s)) << "beat " << beat;
    RawClient busy(service.socketPath());
    ASSERT_EQ(busy.greeting(), kGreetingUp);
    const size_t before = notify.linesSeen("WATCHDOG=1");
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until) {
        busy.send(kVersionQuery);
        busy.nextFrame();
    }
    EXPECT_TRUE(notify.waitForLine("WATCHDOG=1", before + 2, 5s));
}
