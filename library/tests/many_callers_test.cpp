// SPDX-License-Identifier: MIT
// Many threads calling at once while alarms flood in, the line hangs up and
// heals, and the link is dropped and made again: every success carries its
// own request's data, no alarm reaches the callback twice, and the link
// works afterwards.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "krm5830.h"
#include "service_process.h"
#include "sim_process.h"

using krm5830::testing::eventually;
using krm5830::testing::ServiceProcess;
using krm5830::testing::SimProcess;
using namespace std::chrono_literals;

namespace many_callers {

// Checks that replies are never mixed up between threads by giving every simulated register a
// value that follows from its index. The callers read overlapping windows in a loop, while the
// main thread raises alarms, hangs up the line and remakes the link under them. Counters shared
// through atomics collect wrong data, unexpected codes and successes, and are judged after the
// callers are joined. The alarm count is global because the callback is a plain function with no
// context argument.
std::atomic<long> alarmsSeen{0};
void countAlarm(unsigned char) { ++alarmsSeen; }

constexpr int kCallers = 8;
constexpr int kRegisters = 16;

struct Route {
    const char* name;
    bool service;
};
// googletest finds this by name and uses it to print the parameter in messages.
void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

class ManyCallers : public testing::TestWithParam<Route> {};

TEST_P(ManyCallers, EverySuccessCarriesItsOwnData) {
    SimProcess sim({"--pace-baud", "115200"});
    // Seeds 24 registers, enough for the last caller's window of 7 to 22. The largest value, 7 *
    // 23 + 3 = 164, still fits the unsigned char it is read into.
    for (int i = 0; i < kRegisters + kCallers; ++i)
        ASSERT_EQ(sim.command("set gsensor " + std::to_string(i) + " " + std::to_string(7 * i + 3)).substr(0, 2), "OK");
    std::unique_ptr<ServiceProcess> service;
    std::string port = sim.linkPath();
    if (GetParam().service) {
        service = std::make_unique<ServiceProcess>(port);
        port = service->socketPath();
    }
    setenv("KRM5830_PORT", port.c_str(), 1);
    ASSERT_EQ(Connect(), KRM5830_OK);
    // The counter outlives a test run, so the second route would otherwise start with the first
    // one's alarms.
    alarmsSeen = 0;
    RegisterSystemAlarmCallBackFunction(&countAlarm);

    std::atomic<bool> going{true};
    std::atomic<long> wrong{0}, odd{0}, answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kCallers; ++t) {
        // t is captured by value because the loop changes it while the thread runs.
        callers.emplace_back([&, t] {
            while (going) {
                std::array<unsigned char, kRegisters> got{};
                const int rc = GetGsensorData(t, got.data(), kRegisters);
                if (rc == KRM5830_OK) {
                    ++answered;
                    // Caller 2 expects 7 * 5 + 3 = 38 at i = 3; a reply meant for caller 3 would
                    // hold 45 there.
                    for (int i = 0; i < kRegisters; ++i)
                        if (got[static_cast<size_t>(i)] != 7 * (t + i) + 3) ++wrong;
                } else if (rc != KRM5830_E_WRITE && rc != KRM5830_E_TIMEOUT && rc != KRM5830_E_PORT) {
                    ++odd;
                }
            }
        });
    }
    // Alarms, a hang-up that heals, a dropped and remade link, more alarms.
    ASSERT_EQ(sim.command("alarm 1 200").substr(0, 2), "OK");
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(sim.command("fault hangup").substr(0, 2), "OK");
    std::this_thread::sleep_for(300ms);
    // The callers keep running through this, so they may see KRM5830_E_PORT until the link is
    // back.
    Disconnect();
    EXPECT_TRUE(eventually([] { return Connect() == KRM5830_OK; }));
    RegisterSystemAlarmCallBackFunction(&countAlarm);
    ASSERT_EQ(sim.command("alarm 2 200").substr(0, 2), "OK");
    std::this_thread::sleep_for(300ms);
    going = false;
    for (auto& c : callers) c.join();

    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(odd, 0);
    // Without a single success the two zero checks above would pass while proving nothing.
    EXPECT_GT(answered, 0);
    EXPECT_TRUE(eventually([] { return alarmsSeen > 0; }));
    // Two bursts of 200 were raised. Alarms may be lost while the line is down, but more than 400
    // would mean one was delivered twice.
    EXPECT_LE(alarmsSeen, 400);
    // The link works afterwards, for requests and for a single alarm.
    const long before = alarmsSeen;
    std::array<unsigned char, kRegisters> got{};
    EXPECT_TRUE(eventually([&] { return GetGsensorData(0, got.data(), kRegisters) == KRM5830_OK; }));
    // Register 1 was seeded with 7 * 1 + 3.
    EXPECT_EQ(got[1], 10);
    ASSERT_EQ(sim.command("alarm 4").substr(0, 2), "OK");
    EXPECT_TRUE(eventually([&] { return alarmsSeen > before; }));
    RegisterSystemAlarmCallBackFunction(nullptr);
    Disconnect();
}

INSTANTIATE_TEST_SUITE_P(, ManyCallers, testing::Values(Route{"Direct", false}, Route{"Service", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace many_callers
