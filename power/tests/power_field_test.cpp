// SPDX-License-Identifier: MIT
// The service as a vehicle sees it: slow polls, restarts, lost lines and
// hanging commands against the simulated MCU. The timing checks take the key
// being turned (the moment the test tells the simulator) as the start of the
// MCU's power-off delay, and require the action to come at least the margin
// before the end of that delay: a bound the service must keep, not a speed.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "power_fixture.h"

namespace krm5830power::testing {
namespace {

using namespace std::chrono_literals;
using krm5830ctl::testing::runProgram;
using WallClock = std::chrono::system_clock;

class FieldTest : public PowerTest {
protected:
    // The action: appends the wall-clock time it ran at to the actions file.
    std::vector<std::string> timedAction() const {
        return {"--action-command", "/bin/sh -c 'date +%s.%N >> " + dir() + "/actions'"};
    }
    std::vector<std::string> timedArgs(std::vector<std::string> args) const {
        std::vector<std::string> all = {"--retry-interval", "0.2"};
        const auto action = timedAction();
        all.insert(all.end(), action.begin(), action.end());
        all.insert(all.end(), args.begin(), args.end());
        return powerArgv(all);
    }
    // When the action first ran.
    std::optional<WallClock::time_point> firstAction() const {
        std::ifstream in(dir() + "/actions");
        double seconds = 0;
        if (!(in >> seconds)) return std::nullopt;
        return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds)));
    }
    // Turns the key off; the moment the MCU's delay starts at the earliest.
    WallClock::time_point keyOff() {
        const auto at = WallClock::now();
        control("set ignition 0");
        return at;
    }
    // Waits until the service sends its next request to the MCU.
    void awaitRequest() {
        const std::string before = sim.command("frames");
        const auto bound = std::chrono::steady_clock::now() + 30s;
        while (sim.command("frames") == before && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(5ms);
    }
    // The action came at least `margin` before the MCU's cut after `off`.
    void expectMarginKept(WallClock::time_point off, double delay, double margin) {
        const auto ran = firstAction();
        ASSERT_TRUE(ran) << "the action never ran";
        const double after = std::chrono::duration<double>(*ran - off).count();
        EXPECT_LE(after, delay - margin) << "the action ran " << after << " s after the key-off: "
                                         << delay - after << " s before the cut, less than the margin of " << margin;
    }
};

TEST_F(FieldTest, TheMarginIsKeptWhateverThePollInterval) {
    control("set delay_byte 0x40");  // the MCU's delay enabled, 20 s
    ChildProcess service(timedArgs({"--poll-interval", "5", "--debounce", "2", "--margin", "10"}), options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    // The key turns 2.5 s after a reading: the service sees it 2.5 s late
    // and cannot know how late, so it must count from that reading.
    awaitRequest();
    std::this_thread::sleep_for(2500ms);
    const auto off = keyOff();
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    expectMarginKept(off, 20, 10);
    stop(service);
}

TEST_F(FieldTest, SettingsThatCannotKeepTheMarginAreRefused) {
    control("set delay_byte 0x40");  // 20 s
    for (const bool once : {false, true}) {
        std::vector<std::string> args = {"--poll-interval", "10", "--debounce", "2", "--margin", "10"};
        if (once) args.push_back("--once");
        const RunResult result = runProgram(timedArgs(args), options());
        EXPECT_EQ(result.status, 2) << describe(result);
        EXPECT_TRUE(contains(result.err, "poll-interval 10 s + debounce 2 s + margin 10 s = 22 s do not fit in the "
                                         "MCU's power-off delay of 20 s"))
            << result.err;
    }
    EXPECT_FALSE(firstAction());
}

TEST_F(FieldTest, ARestartMidCountdownGoesOnFromTheKeyOff) {
    control("set delay_byte 0x40");  // 20 s
    const auto args = timedArgs({"--poll-interval", "1", "--debounce", "0.2", "--margin", "10"});
    WallClock::time_point off;
    {
        ChildProcess first(args, options());
        ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(first));
        // Half a poll interval after a reading: the key-off lies between two.
        awaitRequest();
        std::this_thread::sleep_for(500ms);
        off = keyOff();
        ASSERT_TRUE(notify.waitForStatus("countdown")) << describe(stop(first));
        std::this_thread::sleep_for(3s);
        stop(first);
    }
    ChildProcess second(args, options());
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(second));
    const RunResult result = stop(second);
    expectMarginKept(off, 20, 10);
    EXPECT_TRUE(contains(result.err, "ignition off since before this start")) << result.err;
}

// A runtime directory where the key-off cannot be kept (gone, or not a
// directory) costs only what it keeps: the service warns once and still
// shuts down on time.
TEST_F(FieldTest, AKeyOffThatCannotBeKeptStillLeadsToTheShutdown) {
    const std::string file = dir() + "/not-a-directory";
    std::ofstream(file) << "x\n";
    for (const std::string& runtime : {dir() + "/gone", file}) {
        SCOPED_TRACE(runtime);
        std::filesystem::remove(dir() + "/actions");
        RunOptions o = options();
        o.env["RUNTIME_DIRECTORY"] = runtime;
        ChildProcess service(quickArgs({"--countdown", "0.5"}), o);
        ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
        control("set ignition 0");
        ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
        control("set ignition 1");
        ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
        const RunResult result = stop(service);
        EXPECT_EQ(actionRuns(), 1) << result.err;
        const std::string warning = "a restart of the service would start a new countdown";
        const size_t first = result.err.find(warning);
        ASSERT_NE(first, std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(warning, first + 1), std::string::npos) << "warned more than once:\n" << result.err;
    }
}

TEST_F(FieldTest, AnIgnitionThatCannotBeReadDuringTheDebounceIsNoKeyOff) {
    const struct {
        const char* fault;
        bool lasts;  // a hang-up heals within the library, maybe before a read fails
    } cases[] = {{"silent on", true}, {"fault hangup", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        control("reset");
        control("set ignition 1");
        std::filesystem::remove(dir() + "/key-off");  // a new boot
        ChildProcess service(quickArgs({"--debounce", "3", "--countdown", "0.5"}), options());
        ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
        control("set ignition 0");
        ASSERT_TRUE(notify.waitForStatus("debouncing")) << describe(stop(service));
        control(c.fault);
        control("set ignition 1");
        std::this_thread::sleep_for(5s);  // past the debounce and the countdown
        const RunResult result = stop(service);
        EXPECT_EQ(actionRuns(), 0) << result.err;
        if (c.lasts) {
            EXPECT_TRUE(contains(result.err, "cannot read the ignition")) << result.err;
            EXPECT_TRUE(contains(result.err, "not confirmed off")) << result.err;
        }
    }
}

TEST_F(FieldTest, ALostLineIsShownUntilItIsBackAndTheNextKeyOffCounts) {
    const std::string link = dir() + "/mcu";
    RunOptions onLink = options();
    onLink.env["KRM5830_PORT"] = link;
    auto first = std::make_unique<krm5830::testing::SimProcess>(std::vector<std::string>{"--link", link});
    ChildProcess service(quickArgs({"--countdown", "0.5"}), onLink);
    ASSERT_TRUE(notify.waitForStatus("watching: ignition on")) << describe(stop(service));
    first.reset();  // the MCU's line is gone
    ASSERT_TRUE(notify.waitForStatus("watching: ignition on; cannot read the ignition: ")) << describe(stop(service));
    krm5830::testing::SimProcess second({"--link", link});
    ASSERT_TRUE(notify.waitForStatus("watching: ignition on")) << describe(stop(service));
    EXPECT_EQ(second.command("set ignition 0"), "OK");
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    const RunResult result = stop(service);
    EXPECT_EQ(actionRuns(), 1) << result.err;
    EXPECT_TRUE(contains(result.err, "cannot read the ignition")) << result.err;
    EXPECT_TRUE(contains(result.err, "ignition readable again")) << result.err;
}

TEST_F(FieldTest, AHangingActionIsKilledRetriedAndHoldsUpNoStop) {
    // Each run notes its background sleep (what the command started) and hangs.
    const std::string pids = dir() + "/pids";
    ChildProcess service(
        powerArgv({"--poll-interval", "0.1", "--debounce", "0.2", "--countdown", "0", "--retry-interval", "0.2",
                   "--action-timeout", "0.5", "--action-command",
                   "/bin/sh -c 'echo run >> " + dir() + "/actions; sleep 30 & echo $! >> " + pids + "; wait'"}),
        options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    control("set ignition 0");
    ASSERT_TRUE(notify.waitForStatus("retrying")) << describe(stop(service));
    ASSERT_TRUE(notify.waitForStatus("shutting down")) << describe(stop(service));  // the retry
    for (const auto bound = std::chrono::steady_clock::now() + 30s;
         actionRuns() < 2 && std::chrono::steady_clock::now() < bound;)
        std::this_thread::sleep_for(10ms);
    // Stopped while the retry hangs: at once, not after the command's 30 s.
    service.signal(SIGTERM);
    const RunResult result = service.wait(10s);
    EXPECT_EQ(result.status, 0) << describe(result);
    EXPECT_GE(actionRuns(), 2) << result.err;
    EXPECT_TRUE(contains(result.err, "(action-timeout): killing it")) << result.err;
    EXPECT_TRUE(contains(result.err, "did not end within the action-timeout of 0.5 s")) << result.err;
    // What the command started went with it.
    std::ifstream in(pids);
    int checked = 0;
    for (pid_t pid = 0; in >> pid; ++checked) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t state = line.rfind(')');
        EXPECT_TRUE(line.empty() || line.at(state + 2) == 'Z') << "the command's sleep " << pid << " still runs";
    }
    EXPECT_GE(checked, 1);
}

TEST_F(FieldTest, AfterAnAlarmActionTheNextKeyOffStillCounts) {
    ChildProcess service(quickArgs({"--countdown", "0.2"}), options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    control("alarm 2");
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    // The command exited 0 and the host is still up; later the key goes off.
    control("set ignition 0");
    ASSERT_TRUE(notify.waitForStatus("countdown")) << describe(stop(service));
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    const RunResult result = stop(service);
    EXPECT_EQ(actionRuns(), 2) << result.err;
}

TEST_F(FieldTest, AnActionProgramThatCannotRunIsRefusedAtStart) {
    const struct {
        std::string command;
        std::string message;
    } cases[] = {
        {dir() + "/missing", "action-command: '" + dir() + "/missing' is not an executable file"},
        {dir(), "action-command: '" + dir() + "' is not an executable file"},
        {"krm5830-no-such-program --now", "action-command: 'krm5830-no-such-program' is not an executable file in PATH"},
    };
    for (const auto& c : cases) {
        const RunResult result = runProgram(powerArgv({"--action-command", c.command}), options());
        EXPECT_EQ(result.status, 2) << describe(result);
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    }
}

TEST_F(FieldTest, BootingWithTheIgnitionOffFollowsTheSetting) {
    control("set ignition 0");
    {
        ChildProcess service(quickArgs({"--countdown", "0.5", "--boot-with-ignition-off", "stay"}), options());
        ASSERT_TRUE(notify.waitForStatus("staying up")) << describe(stop(service));
        std::this_thread::sleep_for(2s);  // past the debounce and the countdown
        EXPECT_EQ(actionRuns(), 0);
        // A key cycle counts as usual.
        control("set ignition 1");
        ASSERT_TRUE(notify.waitForStatus("watching: ignition on")) << describe(stop(service));
        control("set ignition 0");
        ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
        stop(service);
        EXPECT_EQ(actionRuns(), 1);
    }
    control("set ignition 1");  // a new boot: nothing kept from the last one
    std::filesystem::remove(dir() + "/key-off");
    control("set ignition 0");
    ChildProcess service(quickArgs({"--countdown", "0.5"}), options());
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    const RunResult result = stop(service);
    EXPECT_EQ(actionRuns(), 2);
    EXPECT_TRUE(contains(result.err, "boot-with-ignition-off = shutdown")) << result.err;
}

}  // namespace
}  // namespace krm5830power::testing
