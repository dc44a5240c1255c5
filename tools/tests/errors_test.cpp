// SPDX-License-Identifier: MIT
// Each class of failure: its exit status, a message a user can act on, and
// nothing sent to the MCU when the command line itself is wrong.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "ctl_fixture.h"

namespace krm5830ctl::testing {
namespace {

// Runs krm5830ctl with commands that must fail and checks the exit status and parts of standard
// error. Two tables drive the simulator tests: failures the device causes, prepared by control
// lines, and bad arguments, which must leave the simulator's frame count and settings as they
// were. The port tests need no simulator; they point the program at missing, forbidden or ordinary
// files in a temporary directory.
struct ErrorCase {
    std::string name;
    std::vector<std::string> control;  // prepared on the simulator first
    std::vector<std::string> args;
    int status;
    std::vector<std::string> message;  // parts of standard error
};

// Silence gives status 4, a refusal or malformed reply 5. The last case gives 2 although the
// device was asked: led_byte 3 makes led1 read as undefined, and setting only led2 would mean
// sending that value back.
const std::vector<ErrorCase> kErrors = {
    {"silent MCU", {"silent on"}, {"status"}, 4, {"no reply from the MCU within 1 s", "GetMCUVersion"}},
    {"refused set", {"fault ack 0"}, {"set", "gps", "off"}, 5, {"set gps: refused by the MCU", "SetGPSControl acknowledged 0"}},
    {"refused wake-up", {"fault ack 2"}, {"set", "rtc-wakeup", "06:00"}, 5, {"SetRTCTimer acknowledged 2"}},
    {"malformed reply", {"fault badcount"}, {"get", "watchdog"}, 5, {"get watchdog:", "wrong length"}},
    {"refused load-defaults", {"fault ack 0"}, {"load-defaults"}, 5, {"load-defaults: refused by the MCU"}},
    {"value not written back", {"set led_byte 3"}, {"set", "led2", "green"}, 2,
     {"the MCU reports led1=undefined(3)", "give led1 as well"}},
};

// Refused before the port is even opened.
const std::vector<ErrorCase> kBadArguments = {
    {"unknown colour", {}, {"set", "led1", "purple"}, 2, {"invalid value 'purple'", "off, orange or green"}},
    {"timeout too short", {}, {"set", "watchdog", "--timeout", "2"}, 2, {"for timeout", "3 to 255"}},
    {"bare value fits no field", {}, {"set", "watchdog", "2"}, 2, {"enable takes off or on", "timeout takes"}},
    {"hour 24", {}, {"set", "rtc-wakeup", "24:00"}, 2, {"00:00:00 to 23:59:59"}},
    {"unknown delay", {}, {"set", "delay", "off-time=2min"}, 2, {"20s, 1min, 5min"}},
    {"voltage pair of no option", {}, {"set", "startup-shutdown", "13.0/11.0"}, 2, {"11.5/10.5"}},
    {"field given twice", {}, {"set", "led", "led1=off", "--led1", "green"}, 2, {"led1 is given twice"}},
    {"unknown field", {}, {"set", "led", "led5=on"}, 2, {"unknown field 'led5'", "led1, led2, led3, led4"}},
    {"read-only feature", {}, {"set", "gpi1", "high"}, 2, {"gpi1 is read-only"}},
    {"nothing to set", {}, {"set", "wwan"}, 2, {"nothing to set"}},
    {"unknown feature", {}, {"get", "fan"}, 2, {"unknown feature 'fan'"}},
    {"register 0 is read-only", {}, {"gsensor", "write", "0", "1"}, 2, {"1-57"}},
    {"byte too big", {}, {"gsensor", "write", "45", "256"}, 2, {"invalid byte '256'", "0-255"}},
    {"read past the map", {}, {"gsensor", "read", "50", "9"}, 2, {"expected 1-8"}},
    {"unknown command", {}, {"fly"}, 2, {"unknown command 'fly'", "status, get, set"}},
    // Numbers are taken whole or not at all: no wrapping, no NaN, no trailing characters.
    {"on/off code past 2^32", {}, {"set", "gps", "4294967297"}, 2, {"invalid value '4294967297'"}},
    {"negative code wrapping to 1", {}, {"set", "gps", "-4294967295"}, 2, {"invalid value '-4294967295'"}},
    {"level code past 2^32", {}, {"set", "gpo", "gpo1=4294967297"}, 2, {"invalid value '4294967297' for gpo1"}},
    {"colour code past 2^32", {}, {"set", "led1", "4294967298"}, 2, {"invalid value '4294967298'"}},
    {"delay code past 2^32", {}, {"set", "delay", "off-time=4294967296"}, 2, {"for off-time"}},
    {"count past int", {}, {"gsensor", "read", "1", "2147483647"}, 2, {"COUNT", "1 to 58"}},
    {"NaN interval", {}, {"gsensor", "watch", "--interval", "nan", "--count", "1"}, 2, {"--interval", "0.01 to 3600"}},
    {"infinite interval", {}, {"gsensor", "watch", "--interval", "inf", "--count", "1"}, 2, {"--interval"}},
    {"interval with a unit", {}, {"gsensor", "watch", "--interval", "1s", "--count", "1"}, 2, {"--interval"}},
    {"negative count", {}, {"gsensor", "watch", "--count", "-1"}, 2, {"--count", "a whole number, 0 or more"}},
    {"fractional count", {}, {"gsensor", "watch", "--count", "1.5"}, 2, {"--count"}},
    {"NaN voltage step", {}, {"watch", "--voltage-step", "nan"}, 2, {"--voltage-step", "0 to 100"}},
    {"negative watch interval", {}, {"watch", "--interval", "-1"}, 2, {"--interval", "0 to 3600"}},
    // Nothing silently ignored.
    {"empty port", {}, {"--port", "", "get", "gps"}, 2, {"--port", "needs a path"}},
    {"extra word after get", {}, {"get", "gps", "extra"}, 2, {"unexpected argument 'extra'"}},
    {"extra word after status", {}, {"status", "now"}, 2, {"unexpected argument 'now'"}},
};

// Settings a wrongly accepted argument above would change.
const char* const kWatchedSettings[] = {"gps_byte", "gpo_byte", "led_byte", "delay_byte", "watchdog_timeout"};

// Each case must also leave standard output empty, so that a script never takes part of a failed
// command's output for a result.
TEST_F(CtlTest, DeviceErrorsHaveTheirOwnStatus) {
    for (const auto& c : kErrors) {
        // Clears the fault or setting left by the case before; one simulator serves the whole
        // table.
        control("reset");
        for (const auto& line : c.control) control(line);
        const RunResult r = ctl(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << describe(r);
        // Each part must occur somewhere in the message; their order is not checked.
        for (const auto& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST_F(CtlTest, BadArgumentsNeverReachTheDevice) {
    // Asks the simulator directly instead of running krm5830ctl, so the check does not depend on
    // the program under test.
    const auto settings = [&] {
        std::vector<long> values;
        for (const char* name : kWatchedSettings) values.push_back(simValue(name));
        return values;
    };
    // Taken once for the whole table: no case may change a setting, so the same values must hold
    // after each.
    const std::vector<long> before = settings();
    for (const auto& c : kBadArguments) {
        // Taken anew for each case, so that a frame sent by one case is not also blamed on those
        // after it.
        const std::string framesBefore = control("frames");
        const RunResult r = ctl(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << describe(r);
        for (const auto& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << r.err;
        // No message may show a number of 30 or more digits; the largest double, for example,
        // takes 309 when written out in full.
        EXPECT_FALSE(std::regex_search(r.err, std::regex("[0-9]{30}"))) << c.name << ": " << r.err;
        // The frame count also catches commands that only read, which the comparison of settings
        // would miss.
        EXPECT_EQ(control("frames"), framesBefore) << c.name;
        EXPECT_EQ(settings(), before) << c.name;
    }
}

// 99 lies within the accepted 3 to 255, so the failure comes from the device's answer and not from
// the argument check. 60 is the value a fresh simulator starts with.
TEST_F(CtlTest, RefusedSetLeavesTheSettingAlone) {
    control("fault ack 0");
    EXPECT_EQ(ctl({"set", "watchdog", "--timeout", "99"}).status, 5);
    EXPECT_EQ(simValue("watchdog_timeout"), 60);
}

class PortErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test programs running at the same time out of each other's
        // directory. Tests within one process share the name, one after another, and TearDown()
        // empties it in between.
        dir_ = std::filesystem::temp_directory_path() / ("krm5830ctl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        ::chmod(dir_.c_str(), 0755);  // reachable by the unprivileged user below
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path dir_;
};

TEST_F(PortErrorTest, MissingPortIsNamed) {
    // Never created, so the path is certain to be missing inside the fresh directory.
    const std::string absent = (dir_ / "ttyABSENT").string();
    RunResult r = runCtl({"status"}, onPort(absent));
    EXPECT_EQ(r.status, 3) << describe(r);
    EXPECT_NE(r.err.find(absent + " does not exist"), std::string::npos) << r.err;

    // --port takes precedence over the environment.
    const std::string other = (dir_ / "ttyOTHER").string();
    // Both paths are missing, so the status alone would not tell which was tried; the name in the
    // message does.
    r = runCtl({"--port", other, "get", "gps"}, onPort(absent));
    EXPECT_EQ(r.status, 3) << describe(r);
    EXPECT_NE(r.err.find(other + " does not exist"), std::string::npos) << r.err;
}

TEST_F(PortErrorTest, PermissionDeniedNamesTheGroupToJoin) {
    const std::string device = (dir_ / "ttyDENIED").string();
    // An ordinary file is enough: opening it is refused before its kind can matter.
    std::ofstream(device).put('\0');
    // Null where the system has no such group; the test then checks only the general message.
    const group* dialout = ::getgrnam("dialout");
    const bool root = ::geteuid() == 0;
    // Only root can hand the file to dialout. With mode 0660 the owner and the group may open it,
    // but the child runs as nobody with no extra groups and is refused.
    if (root && dialout) {
        ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    } else {
        // Without read or write bits even the owner is refused, which covers a test run by an
        // ordinary user.
        ASSERT_EQ(::chmod(device.c_str(), 0), 0);
    }
    // The second argument drops root in the child, since root would pass the permission bits. It
    // changes nothing when the test is not run as root.
    const RunResult r = runCtl({"status"}, onPort(device, true));
    EXPECT_EQ(r.status, 3) << describe(r);
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(device), std::string::npos) << r.err;
    // The advice can be expected only where the file was really given to dialout above.
    if (root && dialout) {
        EXPECT_NE(r.err.find("group 'dialout'; add the user to it (sudo usermod -aG dialout"), std::string::npos)
            << r.err;
    }
}

TEST_F(PortErrorTest, NotASerialDevice) {
    // Exists and can be opened, so the failure must come from what the file is.
    const std::string file = (dir_ / "plain-file").string();
    std::ofstream(file) << "not a tty";
    const RunResult r = runCtl({"status"}, onPort(file));
    EXPECT_EQ(r.status, 3) << describe(r);
    EXPECT_NE(r.err.find(file + " is not a serial device"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace krm5830ctl::testing
