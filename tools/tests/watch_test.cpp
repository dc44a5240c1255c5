// watch and gsensor watch: live lines from a running process, ended by signals.
#include <signal.h>

#include <regex>

#include "ctl_fixture.h"

namespace krm5830ctl::testing {
namespace {

const std::string kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";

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
    EXPECT_TRUE(std::regex_match(*first, std::regex(kTime + " ignition on"))) << *first;
    EXPECT_TRUE(std::regex_match(watch.readLine().value_or(""), std::regex(kTime + " voltage 13.8 V")));

    control("alarm 5");
    const auto alarm = nextEvent(watch, "alarm");
    ASSERT_TRUE(alarm);
    EXPECT_TRUE(std::regex_match(*alarm, std::regex(kTime + " alarm 0x05 Over voltage, Over temperature"))) << *alarm;

    control("set ignition 0");
    EXPECT_TRUE(std::regex_match(nextEvent(watch, "ignition").value_or(""), std::regex(kTime + " ignition off")));

    // It holds the port while it runs.
    const RunResult busy = ctl({"status"});
    EXPECT_EQ(busy.status, 3);
    EXPECT_NE(busy.err.find("in use by another program"), std::string::npos) << busy.err;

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
    std::vector<Json> alarms;
    while (alarms.size() < 2) {
        const auto line = nextEvent(watch, "\"alarm\"");
        ASSERT_TRUE(line);
        alarms.push_back(Json::parse(*line));
    }
    EXPECT_EQ(alarms[0]["value"], 8);
    EXPECT_EQ(alarms[0]["alarms"], Json({"lower_temperature"}));
    EXPECT_EQ(alarms[1]["alarms"], Json({"over_voltage", "lower_voltage"}));
    EXPECT_TRUE(std::regex_match(alarms[1]["time"].get<std::string>(), std::regex(kTime)));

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

TEST_F(CtlTest, GsensorWatchPrintsSignedAxes) {
    const int bytes[] = {0x10, 0x00, 0xF0, 0xFF, 0x00, 0x01};  // X 16, Y -16, Z 256
    for (int i = 0; i < 6; ++i) control("set gsensor " + std::to_string(50 + i) + " " + std::to_string(bytes[i]));
    const RunResult r = ctl({"gsensor", "watch", "--count", "2", "--interval", "0.05"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("(" + kTime + " x=16 y=-16 z=256\n){2}"))) << r.out;

    const Json line = Json::parse(ctl({"gsensor", "watch", "--count", "1", "--json"}).out);
    EXPECT_EQ(line["x"], 16);
    EXPECT_EQ(line["y"], -16);
    EXPECT_EQ(line["z"], 256);
}

}  // namespace
}  // namespace krm5830ctl::testing
