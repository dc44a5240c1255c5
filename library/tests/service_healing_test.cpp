// SPDX-License-Identifier: MIT
// The library's connection to a real krm5830d that stops, crashes or
// restarts: the library reconnects by itself, requests fail at once with -2
// meanwhile, and Disconnect ends the retries.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "eventually.h"
#include "krm5830.h"
#include "process_census.h"
#include "service_process.h"
#include "sim_process.h"

using krm5830::testing::eventually;
using krm5830::testing::ProcessCensus;
using krm5830::testing::ServiceProcess;
using krm5830::testing::SimProcess;
using namespace std::chrono_literals;

namespace service_healing {

std::atomic<int> lastAlarm{-1};
void onAlarm(unsigned char v) { lastAlarm = v; }

void control(SimProcess& sim, const std::string& line) {
    ASSERT_EQ(sim.command(line).substr(0, 2), "OK") << line;
}

// Requests succeed, and an alarm raised now reaches the callback.
void expectLinkWorks(SimProcess& sim, int alarm) {
    int v = -1;
    EXPECT_TRUE(eventually([&] { return GetMCUVersion(&v) == KRM5830_OK; }));
    lastAlarm = -1;
    RegisterSystemAlarmCallBackFunction(&onAlarm);
    control(sim, "alarm " + std::to_string(alarm));
    EXPECT_TRUE(eventually([&] { return lastAlarm == alarm; }));
    RegisterSystemAlarmCallBackFunction(nullptr);
}

struct Gap {
    const char* name;
    int signal;  // how the service goes away
    bool readOnly;
};
void PrintTo(const Gap& gap, std::ostream* out) { *out << gap.name; }

class ServiceGoesAway : public testing::TestWithParam<Gap> {
protected:
    SimProcess sim;
    ServiceProcess service{sim.linkPath()};
    void SetUp() override {
        const std::string& socket = GetParam().readOnly ? service.readOnlySocketPath() : service.socketPath();
        setenv("KRM5830_PORT", socket.c_str(), 1);
        ASSERT_EQ(Connect(), KRM5830_OK);
    }
    void TearDown() override { Disconnect(); }
    void goAway() {
        ASSERT_EQ(::kill(service.pid(), GetParam().signal), 0);
        (void)service.stop();  // reaps it
    }
};

// While it is away every request fails at once with -2 (argument checks
// still come first); once it is back requests and alarms work again without
// a new Connect.
TEST_P(ServiceGoesAway, LibraryReconnectsByItself) {
    expectLinkWorks(sim, 3);
    goAway();
    int v = -1;
    EXPECT_TRUE(eventually([&] { return GetMCUVersion(&v) == KRM5830_E_WRITE; }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_WRITE);
    EXPECT_EQ(SetGPSControl(7), KRM5830_E_RANGE);
    service.restart();
    expectLinkWorks(sim, 5);
}

// A call waiting for its reply when the connection closes ends then, with
// -4 (sent, not answered), well before the library's own limit for a
// service that stops answering.
TEST_P(ServiceGoesAway, CallInFlightEndsWhenTheConnectionCloses) {
    control(sim, "fault noreply 1");
    int v = -1;
    auto call = std::async(std::launch::async, [&] { return GetMCUVersion(&v); });
    ASSERT_TRUE(eventually([&] { return sim.command("frames") != "OK 0"; }));
    goAway();
    ASSERT_EQ(call.wait_for(2s), std::future_status::ready) << "the call waited out the service's limit";
    EXPECT_EQ(call.get(), KRM5830_E_TIMEOUT);
    service.restart();
    expectLinkWorks(sim, 6);
}

INSTANTIATE_TEST_SUITE_P(, ServiceGoesAway,
                         testing::Values(Gap{"Stopped", SIGTERM, false}, Gap{"Killed", SIGKILL, false},
                                         Gap{"KilledReadOnly", SIGKILL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Disconnect while the library is retrying leaves no thread or descriptor,
// and a service that comes back later is not reached.
TEST(ServiceHealing, DisconnectStopsTheRetries) {
    SimProcess sim;
    std::thread([] {}).join();  // a sanitizer runtime starts a thread of its own with our first one
    const ProcessCensus before = ProcessCensus::take();
    ServiceProcess service(sim.linkPath());
    setenv("KRM5830_PORT", service.socketPath().c_str(), 1);
    ASSERT_EQ(Connect(), KRM5830_OK);
    const ProcessCensus connected = ProcessCensus::take();
    (void)service.stop();
    int v = -1;
    EXPECT_TRUE(eventually([&] { return GetMCUVersion(&v) == KRM5830_E_WRITE; }));
    std::this_thread::sleep_for(400ms);  // a few tries
    Disconnect();
    const ProcessCensus after = ProcessCensus::take();
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors + 2, connected.descriptors);  // the connection and the receiver's wake-up
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_PORT);
    service.restart();
    std::this_thread::sleep_for(300ms);  // the first tries' waits, had they gone on
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_PORT);
    EXPECT_FALSE(service.waitForLog(" connected (", 2, 0ms)) << service.log();
}

}  // namespace service_healing
