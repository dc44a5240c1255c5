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

#include "eventually.h"

#include "power_fixture.h"
#include "service_process.h"

namespace krm5830power::testing {
namespace {

using namespace std::chrono_literals;
using krm5830ctl::testing::runProgram;
using WallClock = std::chrono::system_clock;
using krm5830::testing::ServiceProcess;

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

// The MCU falls silent in the debounce and the key comes back on: the reading
// asked for just before the debounce ends fails only after the library's
// timeout, and until then it has confirmed nothing.
TEST_F(FieldTest, ASilentMcuAtTheEndOfTheDebounceIsNoKeyOff) {
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "through krm5830d" : "direct");
        control("reset");
        control("set ignition 1");
        std::filesystem::remove(dir() + "/key-off");
        std::unique_ptr<ServiceProcess> krm5830d;
        RunOptions o = options();
        if (shared) {
            krm5830d = std::make_unique<ServiceProcess>(sim.linkPath());
            o.env["KRM5830_PORT"] = krm5830d->socketPath();
        }
        std::vector<std::string> args = {"--poll-interval", "0.5", "--debounce", "2", "--countdown", "0"};
        const auto action = countingAction();
        args.insert(args.end(), action.begin(), action.end());
        ChildProcess service(powerArgv(args), o);
        ASSERT_TRUE(notify.waitForStatus("watching: ignition on")) << describe(stop(service));
        control("set ignition 0");
        ASSERT_TRUE(notify.waitForStatus("debouncing")) << describe(stop(service));
        // Just after the second and third "off" readings (0.5 s and 1 s in):
        // the fourth, asked 1.5 s in, is out past the end of the debounce.
        awaitRequest();
        awaitRequest();
        control("silent on");
        control("set ignition 1");
        ASSERT_TRUE(notify.waitForStatus("watching: ignition not confirmed off", 15s)) << describe(stop(service));
        control("silent off");
        ASSERT_TRUE(notify.waitForStatus("watching: ignition on")) << describe(stop(service));
        const RunResult result = stop(service);
        EXPECT_EQ(actionRuns(), 0) << result.err;
        EXPECT_FALSE(contains(result.err, "countdown started")) << result.err;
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

// The command exited 0 and the host is still up: the MCU's next warning and
// the next key-off count again.
TEST_F(FieldTest, AfterAnActionThatLeftTheHostUpTheNextAlarmAndKeyOffCount) {
    ChildProcess service(quickArgs({"--countdown", "0.2"}), options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    for (int alarm = 1; alarm <= 2; ++alarm) {
        control("alarm 2");
        ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
        ASSERT_TRUE(krm5830::testing::eventually([&] { return actionRuns() == alarm; })) << describe(stop(service));
    }
    control("set ignition 0");
    ASSERT_TRUE(notify.waitForStatus("countdown")) << describe(stop(service));
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    const RunResult result = stop(service);
    EXPECT_EQ(actionRuns(), 3) << result.err;
}

// A dry run too, with --once or not: it is the check before the service is
// enabled, and the service would refuse to start.
TEST_F(FieldTest, AnActionProgramThatCannotRunIsRefusedAtStart) {
    const struct {
        std::string command;
        std::string message;
    } cases[] = {
        {dir() + "/missing", "action-command: '" + dir() + "/missing' is not an executable file"},
        {dir(), "action-command: '" + dir() + "' is not an executable file"},
        {"krm5830-no-such-program --now", "action-command: 'krm5830-no-such-program' is not an executable file in PATH"},
    };
    control("set ignition 0");  // --once would act at once with the MCU cutting power at once
    control("set delay_byte 0x00");
    const std::vector<std::vector<std::string>> modes = {{}, {"--dry-run"}, {"--once", "--dry-run"}, {"--once"}};
    for (const auto& mode : modes) {
        for (const auto& c : cases) {
            std::vector<std::string> args = {"--action-command", c.command};
            args.insert(args.end(), mode.begin(), mode.end());
            SCOPED_TRACE(c.command + (mode.empty() ? "" : " " + mode.front()) + (mode.size() > 1 ? " " + mode[1] : ""));
            const RunResult result = runProgram(powerArgv(args), options());
            EXPECT_EQ(result.status, 2) << describe(result);
            EXPECT_TRUE(contains(result.err, c.message)) << result.err;
            EXPECT_FALSE(contains(result.out, "shutting down")) << result.out;
        }
    }
}

// krm5830d killed and started again (an upgrade, a crash): the service rides
// through it on the same socket, and the next key-off still leaves the margin.
TEST_F(FieldTest, AKeyOffAfterARestartOfKrm5830dStillKeepsTheMargin) {
    control("set delay_byte 0x40");  // 20 s
    ServiceProcess krm5830d(sim.linkPath());
    RunOptions o = options();
    o.env["KRM5830_PORT"] = krm5830d.socketPath();
    ChildProcess service(timedArgs({"--poll-interval", "0.5", "--debounce", "2", "--margin", "10"}), o);
    ASSERT_TRUE(notify.waitForStatus("watching: ignition on")) << describe(stop(service));
    ::kill(krm5830d.pid(), SIGKILL);
    std::this_thread::sleep_for(200ms);
    krm5830d.restart();
    // Readings come through the new krm5830d before the key turns, half a
    // poll interval after one of them.
    awaitRequest();
    awaitRequest();
    std::this_thread::sleep_for(250ms);
    const auto off = keyOff();
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    const RunResult result = stop(service);
    expectMarginKept(off, 20, 10);
    EXPECT_EQ(result.status, 0);
}

// The service stopped and started again with the key off; what it kept of
// the key-off before does not act when it cannot still be true.
TEST_F(FieldTest, AKeptKeyOffThatCannotStillBeTrueDoesNotAct) {
    control("set delay_byte 0x40");  // 20 s
    const auto args = quickArgs({"--countdown", "0.2", "--margin", "10"});
    {
        // Its action already ran: a restart with the key still off does not run it again.
        ChildProcess first(args, options());
        ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(first));
        control("set ignition 0");
        ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(first));
        stop(first);
        ASSERT_EQ(actionRuns(), 1);
        ChildProcess second(args, options());
        ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(second));
        std::this_thread::sleep_for(1500ms);  // past the debounce and the countdown
        const RunResult result = stop(second);
        EXPECT_EQ(actionRuns(), 1) << result.err;
        EXPECT_TRUE(contains(result.err, "the shutdown action for that key-off already ran")) << result.err;
    }
    {
        // Kept by a run stopped mid-debounce, last seen on 42.5 s ago, longer
        // than the MCU's delay: the key has been on since. The service starts
        // 0.2 s into a 1 s blip, which the debounce rides out.
        std::ifstream bootIdFile("/proc/sys/kernel/random/boot_id");
        std::string bootId;
        std::getline(bootIdFile, bootId);
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::ofstream(dir() + "/key-off") << "boot-id = " << bootId << "\nlast-on = " << std::fixed << now - 42.5
                                          << "\noff-since = " << now - 42.3 << "\naction-ran = no\n";
        control("set ignition 0");
        std::this_thread::sleep_for(200ms);
        std::vector<std::string> blipArgs = {"--poll-interval", "0.1", "--debounce", "2", "--margin", "10"};
        const auto action = countingAction();
        blipArgs.insert(blipArgs.end(), action.begin(), action.end());
        ChildProcess third(powerArgv(blipArgs), options());
        ASSERT_TRUE(notify.waitForStatus("debouncing")) << describe(stop(third));
        std::this_thread::sleep_for(600ms);
        control("set ignition 1");
        ASSERT_TRUE(notify.waitForStatus("watching: ignition on")) << describe(stop(third));
        const RunResult result = stop(third);
        EXPECT_EQ(actionRuns(), 1) << result.err;
        EXPECT_TRUE(contains(result.err, "longer than the MCU's power-off delay of 20 s")) << result.err;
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
