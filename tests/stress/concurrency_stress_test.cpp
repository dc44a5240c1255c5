// SPDX-License-Identifier: MIT
// Concurrency stress: caller threads run mixed exports while the simulator
// storms alarms, another thread registers and unregisters the callback, and
// the controlling thread reconnects between rounds. Every success must carry
// the device's values, every alarm its own value, nothing may hang, and no
// thread may be left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "krm5830.h"
#include "process_census.h"
#include "sim_process.h"

namespace {

using namespace std::chrono_literals;
using krm5830::testing::ProcessCensus;
using krm5830::testing::SimProcess;

constexpr int kRounds = 4;
constexpr int kCallers = 3;
constexpr int kCallsPerCaller = 150;
// Alarm values in the storm: the four alarm bits and some combinations.
constexpr unsigned char kAlarmValues[] = {1, 2, 4, 8, 5, 10, 15};

std::atomic<long> alarmsReceived{0};
std::atomic<long> alarmsInCallback{0};
std::atomic<bool> alarmValueWrong{false};

void onAlarm(unsigned char value) {
    ++alarmsInCallback;
    if (value == 0 || value > 15) alarmValueWrong = true;
    ++alarmsReceived;
    --alarmsInCallback;
}

long simValue(SimProcess& sim, const std::string& field) {
    const std::string reply = sim.command("get " + field);
    EXPECT_EQ(reply.rfind("OK ", 0), 0u) << reply;
    return std::stol(reply.substr(3));
}

// The device's fixed facts, read once; queries of them must return exactly these.
struct Facts {
    int mcuVersion, hwVersion, blVersion, millivolts, powerType;
};

// One caller's mix: fixed facts checked by value, settings by result only.
struct CallerLog {
    long successes = 0;
    long timeouts = 0;
    std::vector<std::string> failures;
};

void runCaller(const Facts& facts, unsigned seed, CallerLog& log) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // `query` writes its one output; it runs before the output is looked at.
    auto expectValue = [&](const char* what, int (*query)(int*), int want) {
        int got = -1;
        const int rc = query(&got);
        if (rc == KRM5830_OK && got != want)
            log.failures.push_back(std::string(what) + " returned " + std::to_string(got) + ", device has " +
                                   std::to_string(want));
        return rc;
    };
    const std::vector<std::function<int()>> calls = {
        [&] { return expectValue("GetMCUVersion", GetMCUVersion, facts.mcuVersion); },
        [&] { return expectValue("GetHWVersion", GetHWVersion, facts.hwVersion); },
        [&] { return expectValue("GetBLVersion", GetBLVersion, facts.blVersion); },
        [&] { return expectValue("GetSupplyVoltage", GetSupplyVoltage, facts.millivolts); },
        [&] { return expectValue("GetPowerType", GetPowerType, facts.powerType); },
        [&] { int a, b, c, d; return GetGPOStatus(&a, &b, &c, &d); },
        [&] { return SetGPOControl(pick(0, 1), pick(0, 1), pick(0, 1), pick(0, 1)); },
        [&] { return SetWatchdogTimer(pick(3, 255)); },
        [&] { int e, t; return GetWatchdogConfig(&e, &t); },
        [&] {
            unsigned char regs[6];
            return GetGsensorData(50, regs, 6);
        },
    };
    for (int i = 0; i < kCallsPerCaller; ++i) {
        const int rc = calls[static_cast<size_t>(pick(0, static_cast<int>(calls.size()) - 1))]();
        if (rc == KRM5830_OK) {
            ++log.successes;
        } else if (rc == KRM5830_E_TIMEOUT) {
            ++log.timeouts;  // only a starved machine misses the 1000 ms wait
        } else {
            log.failures.push_back("result " + std::to_string(rc));
        }
    }
}

// Waits, within a generous bound, until `done` holds.
bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ConcurrencyStress, CallersAlarmStormCallbackChurnAndReconnects) {
    SimProcess sim;
    ::setenv("KRM5830_PORT", sim.linkPath().c_str(), 1);
    const Facts facts{static_cast<int>(simValue(sim, "mcu_version")), static_cast<int>(simValue(sim, "hw_version")),
                      static_cast<int>(simValue(sim, "bl_version")),
                      static_cast<int>(simValue(sim, "voltage_raw") * 100),
                      static_cast<int>(simValue(sim, "power_type"))};
    // A first link lets runtimes start their helper threads (ThreadSanitizer has one).
    ASSERT_EQ(Connect(), KRM5830_OK);
    Disconnect();
    const ProcessCensus baseline = ProcessCensus::take();

    std::atomic<bool> stop{false};
    // The storm runs across rounds and reconnects: alarms also meet a closed link.
    std::thread storm([&] {
        for (size_t i = 0; !stop; ++i) {
            const unsigned value = kAlarmValues[i % std::size(kAlarmValues)];
            (void)sim.command("alarm " + std::to_string(value) + " 20");
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread churn([&] {
        for (int i = 0; !stop; ++i) {
            RegisterSystemAlarmCallBackFunction(i % 2 ? nullptr : onAlarm);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    long successes = 0, timeouts = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(Connect(), KRM5830_OK) << "round " << round;
        std::vector<CallerLog> logs(kCallers);
        std::vector<std::thread> callers;
        for (int c = 0; c < kCallers; ++c)
            callers.emplace_back(runCaller, std::cref(facts), static_cast<unsigned>(round * kCallers + c),
                                 std::ref(logs[static_cast<size_t>(c)]));
        for (auto& t : callers) t.join();
        Disconnect();
        for (const CallerLog& log : logs) {
            successes += log.successes;
            timeouts += log.timeouts;
            for (const std::string& f : log.failures) ADD_FAILURE() << "round " << round << ": " << f;
        }
    }
    stop = true;
    storm.join();
    churn.join();

    std::cout << "stress: " << kRounds << " rounds, " << kRounds * kCallers * kCallsPerCaller << " calls, "
              << successes << " succeeded, " << timeouts << " timed out, " << alarmsReceived
              << " alarms delivered during callback churn\n";
    EXPECT_FALSE(alarmValueWrong);
    EXPECT_GT(successes, timeouts) << "the exchanges hardly ever completed";

    // After the churn, a registered callback gets every alarm of a burst.
    RegisterSystemAlarmCallBackFunction(onAlarm);
    ASSERT_EQ(Connect(), KRM5830_OK);
    // Storm alarms the simulator still held for the line arrive first.
    long settled = -1;
    ASSERT_TRUE(eventually([&] {
        const long now = alarmsReceived;
        std::this_thread::sleep_for(200ms);
        return std::exchange(settled, now) == now && alarmsInCallback == 0;
    }));
    const long before = alarmsReceived;
    ASSERT_EQ(sim.command("alarm 4 50").rfind("OK", 0), 0u);
    EXPECT_TRUE(eventually([&] { return alarmsReceived >= before + 50; }))
        << "received " << alarmsReceived - before << " of 50 alarms";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(alarmsReceived - before, 50);
    Disconnect();
    RegisterSystemAlarmCallBackFunction(nullptr);

    // Alarm threads end on their own; the receiver ends with Disconnect.
    EXPECT_TRUE(eventually([&] { return ProcessCensus::take().threads <= baseline.threads; }))
        << "threads " << baseline.threads << " -> " << ProcessCensus::take().threads;
    EXPECT_LE(ProcessCensus::take().descriptors, baseline.descriptors)
        << "descriptors " << baseline.descriptors << " -> " << ProcessCensus::take().descriptors;
}

}  // namespace
