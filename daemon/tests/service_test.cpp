// SPDX-License-Identifier: MIT
// krm5830d as a real process between the simulator and its clients: the
// library through the socket, and hand-made clients for misbehaviour.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "krm5830.h"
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
    ASSERT_EQ(noisy.nextFrame(), kGreetingUp);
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
        ASSERT_EQ(quitter.nextFrame(), kGreetingUp);
        quitter.send(kVersionQuery);
        // Leaving before the query reached the simulator would test nothing; the delay keeps the
        // reply outstanding meanwhile.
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
    // The fixture's own connection takes one of the 64 places, which must be free before the loop
    // starts.
    ASSERT_TRUE(service.waitForLog("left"));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<RawClient>(service.socketPath()));
        ASSERT_EQ(clients.back()->nextFrame(), kGreetingUp) << i;
    }
    // All 64 ask for the same key at once, and each must get a reply of its own.
    for (auto& c : clients) c->send(kVersionQuery);
    const uint8_t version = static_cast<uint8_t>(simValue("get mcu_version"));
    for (auto& c : clients) EXPECT_EQ(c->nextFrame(), (Bytes{0, 2, 1, version}));

    RawClient extra(service.socketPath());
    EXPECT_EQ(extra.nextFrame(), kGreetingFull);
    EXPECT_TRUE(extra.closedWithin(5s));
    EXPECT_EQ(Connect(), KRM5830_E_PORT);
    EXPECT_TRUE(service.waitForLog("refused a client", 2));

    clients.pop_back();
    // The service notices the departure in its own time, so the freed place may take a few tries.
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

}  // namespace
