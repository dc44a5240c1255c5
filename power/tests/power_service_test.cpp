// SPDX-License-Identifier: MIT
// The service against the simulated MCU: ignition and alarms switched through
// the simulator's control channel, the service's state followed through its
// sd_notify status, its decisions read from its log and the action's file.
#include <chrono>
#include <thread>

#include "eventually.h"
#include "power_fixture.h"

namespace krm5830power::testing {
namespace {

using namespace std::chrono_literals;

// Runs the power program as a child process, changes the simulated MCU's ignition, delay and
// alarms under it, and checks what it decides. Tests of the running service first wait for
// "watching", so that a change counts as an event after the start and not as the state found at
// boot. Each later wait marks a phase that was reached before the next change is made. The log
// comes with the result of stop(), so the service is stopped before the log is checked;
// actionRuns() tells separately how often the action really ran.
TEST_F(PowerTest, IgnitionOffShorterThanTheDebounceDoesNothing) {
    // With a countdown of 0 nothing is left to wait for after the debounce, so a debounce that was
    // not cancelled would run the action and be counted.
    ChildProcess service(quickArgs({"--debounce", "2", "--countdown", "0"}), options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    EXPECT_TRUE(notify.sawReady());
    control("set ignition 0");
    ASSERT_TRUE(notify.waitForStatus("debouncing")) << describe(stop(service));
    control("set ignition 1");
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    // Longer than the whole debounce of 2 s, so a timer left running would have fired before the
    // service is stopped.
    std::this_thread::sleep_for(2500ms);  // past the debounce
    const RunResult result = stop(service);
    EXPECT_TRUE(contains(result.err, "within the debounce: nothing to do")) << result.err;
    EXPECT_FALSE(contains(result.err, "countdown started")) << result.err;
    EXPECT_EQ(actionRuns(), 0);
}

TEST_F(PowerTest, TheCountdownComesFromTheMcuDelayAndIgnitionOnCancelsIt) {
    control("set delay_byte 0x43");  // off delay enabled, code 3: 10 min
    ChildProcess service(quickArgs({"--margin", "10"}), options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    control("set ignition 0");
    // 600 s - margin 10 s - debounce 0.2 s - the time from the last "on"
    // reading to the first "off" one (up to a poll interval of 0.1 s, and
    // what a busy machine adds)
    const auto counting = notify.waitForStatus("countdown: shutdown in ");
    ASSERT_TRUE(counting) << describe(stop(service));
    // Drops the prefix by its length, so the status has to begin with it; stod then reads the
    // number and stops at the unit.
    const double length = std::stod(counting->substr(std::string("countdown: shutdown in ").size()));
    // 600 - 10 - 0.2 = 589.8 is the most that can be left. A countdown that forgot the debounce
    // would show 590 and fail. The lower bound allows 4.8 s for late readings.
    EXPECT_LE(length, 589.8) << *counting;
    EXPECT_GE(length, 585) << *counting;
    control("set ignition 1");
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    const RunResult result = stop(service);
    EXPECT_TRUE(contains(result.err, "the MCU's power-off delay of 600 s")) << result.err;
    EXPECT_TRUE(contains(result.err, "ignition on: countdown cancelled")) << result.err;
    EXPECT_EQ(actionRuns(), 0);
}

TEST_F(PowerTest, TheExpiredCountdownRunsTheActionExactlyOnce) {
    ChildProcess service(quickArgs({"--countdown", "0.5"}), options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    control("set ignition 0");
    ASSERT_TRUE(notify.waitForStatus("countdown: shutdown in 0.5 s")) << describe(stop(service));
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    // Many polls see the ignition off in this second; none of them may start a second action.
    std::this_thread::sleep_for(1s);  // the ignition stays off
    const RunResult result = stop(service);
    EXPECT_EQ(actionRuns(), 1) << result.err;
    EXPECT_TRUE(contains(result.err, "shutting down: countdown of 0.5 s expired")) << result.err;
    EXPECT_TRUE(contains(result.err, "shutdown action done: '/bin/sh' exited 0")) << result.err;
}

TEST_F(PowerTest, AlarmsActAtOnceAsConfigured) {
    // With "on", alarm 4 and then alarm 2 each run the action: 2 runs. With "off", alarm 4 is only
    // logged and alarm 2 gives the single run.
    const struct {
        const char* overTemperature;
        const char* reason;
        int runs;
    } cases[] = {{"on", "shutting down: over-temperature alarm", 2}, {"off", "shutting down: lower-voltage alarm", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overTemperature);
        // Both cases share one fixture, so the simulator's state and the action file left by the
        // case before are cleared first.
        control("reset");
        std::filesystem::remove(dir() + "/actions");
        // A countdown of 600 s cannot expire during the test, so an action seen here comes from an
        // alarm.
        ChildProcess service(quickArgs({"--countdown", "600", "--over-temperature-shutdown", c.overTemperature}),
                             options());
        ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
        // Over temperature first: acted on only when enabled; lower voltage
        // always (on by default), again after an action that left the host up.
        control("alarm 4");
        // The first action has to be finished before the next alarm is sent: an alarm that arrives
        // while an action runs asks for nothing more.
        if (c.runs == 2) {
            ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
        }
        control("alarm 2");
        ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
        // In the "on" case this status was already reached after the first alarm, so it does not
        // prove the second run; the count does. The pause after it gives a surplus run time to
        // show up.
        ASSERT_TRUE(krm5830::testing::eventually([&] { return actionRuns() == c.runs; })) << describe(stop(service));
        std::this_thread::sleep_for(300ms);
        const RunResult result = stop(service);
        EXPECT_EQ(actionRuns(), c.runs) << result.err;
        EXPECT_TRUE(contains(result.err, c.reason)) << result.err;
        // Expected in both cases: an alarm that is not acted on is still logged.
        EXPECT_TRUE(contains(result.err, "alarm 0x04 over temperature")) << result.err;
    }
}

TEST_F(PowerTest, LosingTheMcuMidCountdownDoesNotCancelTheShutdown) {
    ChildProcess service(quickArgs({"--countdown", "1.5"}), options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    control("set ignition 0");
    ASSERT_TRUE(notify.waitForStatus("countdown")) << describe(stop(service));
    // The simulator goes away once the countdown has begun. From here on readings fail, and the
    // service has to finish from what it already knows.
    sim.stop();
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    const RunResult result = stop(service);
    EXPECT_EQ(actionRuns(), 1) << result.err;
    EXPECT_TRUE(contains(result.err, "cannot read the ignition")) << result.err;
    EXPECT_TRUE(contains(result.err, "the shutdown goes on")) << result.err;
}

TEST_F(PowerTest, DryRunLogsTheActionAndRunsNothing) {
    ChildProcess service(quickArgs({"--countdown", "0.2", "--dry-run"}), options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    control("set ignition 0");
    // A dry run passes through the same states as a real one, so the same status marks its end.
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    const RunResult result = stop(service);
    EXPECT_EQ(actionRuns(), 0);
    EXPECT_TRUE(contains(result.err, "dry run: would call the command '/bin/sh' '-c'")) << result.err;
}

TEST_F(PowerTest, AnUnreachableMcuAtStartIsAnError) {
    // Two ways to be unreachable, both with exit status 3: a port that does not exist, and one
    // that opens but gives no reply.
    const std::string missing = dir() + "/no-such-port";
    RunResult result = krm5830ctl::testing::runProgram(quickArgs({"--port", missing}), options());
    EXPECT_EQ(result.status, 3) << describe(result);
    EXPECT_TRUE(contains(result.err, "cannot open the MCU's port: " + missing + " does not exist")) << result.err;

    // The simulator keeps its port but stops answering, so the failure shows only when the reply
    // times out after 1 s.
    control("silent on");
    result = krm5830ctl::testing::runProgram(quickArgs({}), options());
    EXPECT_EQ(result.status, 3) << describe(result);
    EXPECT_TRUE(contains(result.err, "the MCU does not answer on " + sim.linkPath() + ": no reply from the MCU within 1 s"))
        << result.err;
    EXPECT_EQ(actionRuns(), 0);
}

TEST_F(PowerTest, OnceReportsOrActsWhenTheMcuCutsPowerAtOnce) {
    // 0x41 and 0x01 differ only in the bit 0x40, which enables the off delay. With it set, code 1
    // gives 60 s and the program only reports; without it there is no time to wait, so --once acts
    // itself.
    const struct {
        const char* ignition;
        const char* delayByte;
        const char* out;
        int runs;
    } cases[] = {
        {"1", "0x41", "ignition on: nothing to do\n", 0},
        {"0", "0x41", "ignition off: shutdown 29.8 s after the debounce\n", 0},  // 60 - 0.2 - 30
        {"0", "0x01", "ignition off: shutting down now\n", 1},                   // off delay disabled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ignition) + " " + c.delayByte);
        control(std::string("set ignition ") + c.ignition);
        control(std::string("set delay_byte ") + c.delayByte);
        // Removed for each case, so that the runs of an earlier case are not counted again.
        std::filesystem::remove(dir() + "/actions");
        const RunResult result = krm5830ctl::testing::runProgram(quickArgs({"--once"}), options());
        EXPECT_EQ(result.status, 0) << describe(result);
        // Compared whole: with --once, stdout holds this one line and nothing else.
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(actionRuns(), c.runs);
    }
}

}  // namespace
}  // namespace krm5830power::testing
