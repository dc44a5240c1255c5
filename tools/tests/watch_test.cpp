// SPDX-License-Identifier: MIT
// watch and gsensor watch: live lines from a running process, ended by signals.
#include <signal.h>

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "ctl_fixture.h"
#include "service_process.h"

namespace krm5830ctl::testing {
namespace {

// ISO 8601 local time with milliseconds and offset: 2026-03-05T14:07:09.045+01:00.
bool isIsoTime(const std::string& s) {
    const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
    if (s.size() != shape.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(s[i])) != 0
                        : shape[i] == '+' ? (s[i] == '+' || s[i] == '-')
                                          : s[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

// A time-stamped line: the time, a blank, then `rest`.
::testing::AssertionResult stamped(const std::optional<std::string>& line, const std::string& rest) {
    if (!line) return ::testing::AssertionFailure() << "no line";
    const size_t blank = line->find(' ');
    if (blank == std::string::npos || !isIsoTime(line->substr(0, blank)) || line->substr(blank + 1) != rest)
        return ::testing::AssertionFailure() << "'" << *line << "' is not <time> " << rest;
    return ::testing::AssertionSuccess();
}

// The next line that reports `event`, skipping the others (voltage lines come and go).
std::optional<std::string> nextEvent(ChildProcess& watch, const std::string& event) {
    while (auto line = watch.readLine())
        if (line->find(event) != std::string::npos) return line;
    return std::nullopt;
}

TEST_F(CtlTest, WatchPrintsAlarmsAndLiveValuesUntilTerminated) {
    control("set voltage_raw 138");
    ChildProcess watch(ctlArgv({"watch", "--interval", "0.1"}), options());
    const auto first = watch.readLine();
    ASSERT_TRUE(first) << describe(watch.wait());
    EXPECT_TRUE(stamped(first, "ignition on"));
    EXPECT_TRUE(stamped(watch.readLine(), "voltage 13.8 V"));

    control("alarm 5");
    EXPECT_TRUE(stamped(nextEvent(watch, "alarm"), "alarm 0x05 Over voltage, Over temperature"));

    control("set ignition 0");
    EXPECT_TRUE(stamped(nextEvent(watch, "ignition"), "ignition off"));

    // It holds the port while it runs.
    const RunResult busy = ctl({"status"});
    EXPECT_EQ(busy.status, 3);
    EXPECT_NE(busy.err.find("in use by another program: krm5830ctl (pid " + std::to_string(watch.pid()) + ")"),
              std::string::npos)
        << busy.err;

    watch.signal(SIGTERM);
    const RunResult end = watch.wait();
    EXPECT_EQ(end.status, 0) << describe(end);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(ctl({"get", "ignition"}).status, 0) << "the port was not released";
}

TEST_F(CtlTest, WatchJsonLinesEndOnInterrupt) {
    ChildProcess watch(ctlArgv({"watch", "--json", "--interval", "1"}), options());
    ASSERT_TRUE(watch.readLine()) << describe(watch.wait());  // connected: the first ignition line
    control("alarm 8");
    control("alarm 3");
    std::map<int, Json> alarms;  // by value: the library may deliver two quick alarms in either order
    while (alarms.size() < 2) {
        const auto line = nextEvent(watch, "\"alarm\"");
        ASSERT_TRUE(line);
        const Json alarm = Json::parse(*line);
        EXPECT_TRUE(isIsoTime(alarm["time"].get<std::string>())) << alarm;
        alarms[alarm["value"].get<int>()] = alarm["alarms"];
    }
    EXPECT_EQ(alarms[8], Json({"lower_temperature"}));
    EXPECT_EQ(alarms[3], Json({"over_voltage", "lower_voltage"}));

    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait().status, 0);
}

TEST_F(CtlTest, WatchEndsWhenTheMcuFallsSilent) {
    ChildProcess watch(ctlArgv({"watch", "--interval", "0.1"}), options());
    ASSERT_TRUE(watch.readLine());
    control("silent on");
    const RunResult end = watch.wait();
    EXPECT_EQ(end.status, 4) << describe(end);
    EXPECT_NE(end.err.find("no reply from the MCU"), std::string::npos) << end.err;
}

// The next line-state line, as text ("<time> line down") or JSON.
void expectLineState(ChildProcess& watch, bool json, const std::string& state) {
    const auto line = nextEvent(watch, json ? "\"line\"" : " line ");
    ASSERT_TRUE(line) << describe(watch.wait());
    if (!json) {
        EXPECT_TRUE(stamped(line, "line " + state));
        return;
    }
    const Json event = Json::parse(*line);
    EXPECT_EQ(event["event"], "line") << event;
    EXPECT_EQ(event["line"], state) << event;
    EXPECT_TRUE(isIsoTime(event["time"].get<std::string>())) << event;
}

// Alarms until one is printed: one sent before the watch is connected is lost.
void expectAlarm(ChildProcess& watch, bool json, krm5830::testing::SimProcess& sim) {
    std::optional<std::string> line;
    for (int attempt = 0; attempt < 60 && !line; ++attempt) {
        EXPECT_EQ(sim.command("alarm 1").rfind("OK", 0), 0u);
        while (!line) {
            const auto next = watch.readLine(std::chrono::milliseconds(500));
            if (!next) break;
            if (next->find(json ? "\"alarm\"" : " alarm ") != std::string::npos) line = next;
        }
    }
    ASSERT_TRUE(line) << describe(watch.wait());
    if (json)
        EXPECT_EQ(Json::parse(*line)["value"], 1) << *line;
    else
        EXPECT_TRUE(stamped(line, "alarm 0x01 Over voltage"));
}

std::vector<std::string> watchArgs(bool json, const char* interval) {
    std::vector<std::string> args{"watch", "--interval", interval};
    if (json) args.push_back("--json");
    return args;
}

// The device goes away (the simulator stops) and comes back under the same
// name: the watch says so, in text and JSON, and carries on with alarms.
TEST(CtlWatchOutage, DirectLineDownAndUpAgain) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        LinkDir names;
        auto sim = std::make_unique<krm5830::testing::SimProcess>(std::vector<std::string>{"--link", names.link});
        ChildProcess watch(ctlArgv(watchArgs(json, "0.1")), onPort(names.link));
        ASSERT_TRUE(watch.readLine()) << describe(watch.wait());  // connected: the first ignition line
        sim.reset();
        expectLineState(watch, json, "down");
        sim = std::make_unique<krm5830::testing::SimProcess>(std::vector<std::string>{"--link", names.link});
        expectLineState(watch, json, "up");
        expectAlarm(watch, json, *sim);
        watch.signal(SIGINT);
        EXPECT_EQ(watch.wait().status, 0);
    }
}

// Through krm5830d the service's line goes down and comes back, and then
// krm5830d itself restarts: the watch rides through both (the library
// reconnects to the service), in the alarms-only watch too.
TEST(CtlWatchOutage, ThroughTheServiceRidesThroughALineOutageAndARestart) {
    for (const char* interval : {"0.1", "0"}) {
        SCOPED_TRACE(interval);
        LinkDir names;
        auto sim = std::make_unique<krm5830::testing::SimProcess>(std::vector<std::string>{"--link", names.link});
        krm5830::testing::ServiceProcess service(names.link);
        ChildProcess watch(ctlArgv(watchArgs(false, interval)), onPort(service.socketPath()));
        expectAlarm(watch, false, *sim);  // connected
        sim.reset();
        ASSERT_TRUE(service.waitForLog("MCU line down"));
        expectLineState(watch, false, "down");
        sim = std::make_unique<krm5830::testing::SimProcess>(std::vector<std::string>{"--link", names.link});
        expectLineState(watch, false, "up");
        expectAlarm(watch, false, *sim);
        service.stop();
        expectLineState(watch, false, "down");
        service.restart();
        expectLineState(watch, false, "up");
        expectAlarm(watch, false, *sim);
        watch.signal(SIGTERM);
        const RunResult end = watch.wait();
        EXPECT_EQ(end.status, 0) << describe(end);
    }
}

TEST_F(CtlTest, GsensorWatchPrintsSignedAxes) {
    const int bytes[] = {0x10, 0x00, 0xF0, 0xFF, 0x00, 0x01};  // X 16, Y -16, Z 256
    for (int i = 0; i < 6; ++i) control("set gsensor " + std::to_string(50 + i) + " " + std::to_string(bytes[i]));
    const RunResult r = ctl({"gsensor", "watch", "--count", "2", "--interval", "0.05"});
    ASSERT_EQ(r.status, 0) << describe(r);
    std::istringstream lines(r.out);
    std::string line;
    int count = 0;
    for (; std::getline(lines, line); ++count) EXPECT_TRUE(stamped(line, "x=16 y=-16 z=256"));
    EXPECT_EQ(count, 2) << r.out;

    const Json axes = Json::parse(ctl({"gsensor", "watch", "--count", "1", "--json"}).out);
    EXPECT_EQ(axes["x"], 16);
    EXPECT_EQ(axes["y"], -16);
    EXPECT_EQ(axes["z"], 256);
}

}  // namespace
}  // namespace krm5830ctl::testing
