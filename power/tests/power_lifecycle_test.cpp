// SPDX-License-Identifier: MIT
// The service under its service manager: a reload on SIGHUP and the
// watchdog's keep-alive messages, as real processes against the simulator.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "power_fixture.h"

namespace krm5830power::testing {
namespace {

using namespace std::chrono_literals;

class LifecycleTest : public PowerTest {
protected:
    std::string config() const { return dir() + "/power.conf"; }
    // The configuration: the counting action plus `extra`.
    void writeConfig(const std::string& extra) const {
        std::ofstream(config()) << "action-command = /bin/sh -c 'echo run >> " << dir() << "/actions'\n" << extra;
    }
    std::vector<std::string> argv() const {
        return {KRM5830_POWER_PATH, "--config", config(), "--poll-interval", "0.1", "--debounce", "0.2"};
    }
    // SIGHUP, then waits until the reload is over (the service is ready again).
    void reload(ChildProcess& service) {
        const size_t ready = notify.linesSeen("READY=1");
        service.signal(SIGHUP);
        ASSERT_TRUE(notify.waitForLine("READY=1", ready + 1)) << "no READY=1 after the reload";
    }
};

TEST_F(LifecycleTest, SighupReloadsTheConfigurationOrKeepsTheRunningOne) {
    control("set delay_byte 0x40");  // 20 s
    writeConfig("countdown = 600\nmargin = 10\n");
    ChildProcess service(argv(), options());
    ASSERT_TRUE(notify.waitForStatus("watching: ignition on")) << describe(stop(service));
    const struct {
        std::string config;  // the action-command line is put first unless the case has its own
        std::string why;
    } refused[] = {
        {"countdown = soon\n", "countdown: 'soon'"},
        {"action-command = /nonexistent/cmd\n", "'/nonexistent/cmd' is not an executable file"},
        {"margin = 19.9\n", "do not fit in the MCU's power-off delay of 20 s"},
        {"no-such-key = 1\n", "no-such-key"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.config);
        if (c.config.rfind("action-command", 0) == 0) std::ofstream(config()) << c.config;
        else writeConfig(c.config);
        reload(service);
    }
    // Still running on the first configuration: a key-off starts its 600 s countdown.
    control("set ignition 0");
    ASSERT_TRUE(notify.waitForStatus("countdown: shutdown in 600 s")) << describe(stop(service));
    control("set ignition 1");
    ASSERT_TRUE(notify.waitForStatus("watching: ignition on")) << describe(stop(service));
    // A good one takes over, for the next key-off.
    writeConfig("countdown = 0.3\nmargin = 10\n");
    reload(service);
    control("set ignition 0");
    ASSERT_TRUE(notify.waitForStatus("countdown: shutdown in 0.3 s")) << describe(stop(service));
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    const RunResult result = stop(service);
    EXPECT_EQ(actionRuns(), 1) << result.err;
    EXPECT_GE(notify.linesSeen("RELOADING=1"), 5u);
    size_t refusals = 0;
    for (size_t at = result.err.find("reload refused, keeping the running configuration: "); at != std::string::npos;
         at = result.err.find("reload refused", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, std::size(refused)) << result.err;
    for (const auto& c : refused) EXPECT_TRUE(contains(result.err, c.why)) << c.why << "\n" << result.err;
    EXPECT_TRUE(contains(result.err, "configuration reloaded; watching: ignition every 0.1 s, debounce 0.2 s, "
                                     "countdown 0.3 s"))
        << result.err;
}

// The keep-alive comes from the main loop, which a silent MCU does not hold
// up (the readings wait on a thread of their own).
TEST_F(LifecycleTest, TheWatchdogHearsFromTheMainLoopWhileTheMcuIsSilent) {
    writeConfig("");
    RunOptions o = options();
    o.env["WATCHDOG_USEC"] = "400000";
    ChildProcess service(argv(), o);
    ASSERT_TRUE(notify.waitForStatus("watching: ignition on")) << describe(stop(service));
    ASSERT_TRUE(notify.waitForLine("WATCHDOG=1", 1)) << describe(stop(service));
    control("silent on");
    ASSERT_TRUE(notify.waitForStatus("watching: ignition on; cannot read the ignition")) << describe(stop(service));
    const size_t before = notify.linesSeen("WATCHDOG=1");
    EXPECT_TRUE(notify.waitForLine("WATCHDOG=1", before + 5)) << describe(stop(service));
    stop(service);
}

}  // namespace
}  // namespace krm5830power::testing
