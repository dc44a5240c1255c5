// SPDX-License-Identifier: MIT
// What the bridge publishes and what it does with set commands.
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "bridge_fixture.h"
#include "service_process.h"

namespace krm5830mqtt::testing {
namespace {

using krm5830ctl::testing::onPort;
using krm5830ctl::testing::runCtl;

// Checks the bridge from outside: tests set state in the simulator or publish commands, then
// compare what subscribers receive and what the simulator holds afterwards. Received lines start
// with the retained flag, so "1 " means the broker had stored the message and "0 " that it came
// live. This first test takes krm5830ctl's JSON before the bridge starts and expects the same from
// the status topic, once the bridge's own "bridge" member is removed.
TEST_F(BridgeTest, StatusIsRetainedAndMatchesKrm5830ctl) {
    const auto ctl = runCtl({"status", "--json"}, onPort(sim.linkPath()));
    ASSERT_EQ(ctl.status, 0) << ctl.err;
    startBridge();

    // A subscriber that comes later still gets both: they are retained.
    Subscriber status(*broker, kPrefix + "/status");
    const std::string line = status.next();
    ASSERT_EQ(line.rfind("1 ", 0), 0u) << line;
    Json published = Json::parse(payloadOf(line));
    EXPECT_EQ(published["bridge"], (Json{{"alarms_queued", 0}, {"alarms_dropped", 0}}));
    published.erase("bridge");
    EXPECT_EQ(published, Json::parse(ctl.out));

    Subscriber availability(*broker, kPrefix + "/availability");
    EXPECT_EQ(availability.next(), "1 " + kPrefix + "/availability online");
}

// The subscription must exist before the alarm is raised, since an alarm is not retained and a
// later subscriber would miss it. The values 5 (0101) and 10 (1010) share no bit, so together they
// cover the four lowest ones.
TEST_F(BridgeTest, AlarmsArriveDecoded) {
    startBridge();
    Subscriber alarms(*broker, kPrefix + "/alarm");
    const std::vector<std::pair<int, Json>> expected = {{5, {"over_voltage", "over_temperature"}},
                                                        {10, {"lower_voltage", "lower_temperature"}}};
    for (const auto& [value, bits] : expected) {
        control("alarm " + std::to_string(value));
        const std::string line = alarms.next();
        ASSERT_EQ(line.rfind("0 " + kPrefix + "/alarm ", 0), 0u) << line;  // not retained
        const Json alarm = Json::parse(payloadOf(line));
        EXPECT_EQ(alarm["value"], value);
        EXPECT_EQ(alarm["alarms"], bits);
        EXPECT_EQ(alarm["time"].get<std::string>().size(), 29u) << alarm;  // 2024-03-05T14:07:09.045+01:00
    }
}

// The simulator's raw voltage is in tenths of a volt: 123 is published as 12.3. Both values are
// set before the bridge starts, so the first readings are known.
TEST_F(BridgeTest, IgnitionAndVoltageChangesArePublishedButNotAWiggle) {
    control("set ignition 1");
    control("set voltage_raw 123");
    startBridge();
    Subscriber live(*broker, kPrefix + "/+");
    // The values at the start first, in either order, among the other topics.
    std::set<std::string> first;
    // The set is tested before the next read, so the loop stops as soon as both values are there
    // and does not wait for a further message. Entries are kept without the retained flag, as a
    // value may arrive stored or live.
    for (std::string line; !(first.count(kPrefix + "/ignition on") && first.count(kPrefix + "/voltage 12.3")) &&
                           !(line = live.next()).empty();)
        first.insert(line.substr(line.find(' ') + 1));
    ASSERT_TRUE(first.count(kPrefix + "/ignition on") && first.count(kPrefix + "/voltage 12.3"))
        << ::testing::PrintToString(first);

    // With the default dead band of 0.2 V, 12.4 is too close to 12.3 to be published.
    control("set voltage_raw 124");  // 0.1 V: inside the dead band
    control("set ignition 0");
    control("set voltage_raw 127");  // 0.4 V away from the last published value
    std::vector<std::string> seen;
    // Status messages also match the "+" pattern and can come at any point, so they are left out
    // of the comparison.
    for (std::string line; seen.size() < 2 && !(line = live.next()).empty();)
        if (line.find("/status ") == std::string::npos) seen.push_back(line);
    // The exact list also proves the silence: a published 12.4 would take one of the two places.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 " + kPrefix + "/ignition off", "0 " + kPrefix + "/voltage 12.7"}));
}

// One command, the expected exit code and one simulator value before and after it. For refused
// commands `simAfter` equals `simBefore`, which shows that nothing was written.
struct SetCase {
    std::string feature, payload;
    int code;  // krm5830ctl's exit status
    std::string simName;
    long simBefore, simAfter;
};

TEST_F(BridgeTest, SetCommandsRoundTripAndBadOnesChangeNothing) {
    const std::vector<SetCase> cases = {
        {"gps", "on", 0, "gps_byte", 0, 1},
        {"led1", " green\n", 0, "led_byte", 0, 2},
        {"watchdog", R"({"enabled": true, "timeout_s": 30})", 0, "watchdog_timeout", 10, 30},
        {"watchdog", R"({"enabled": true, "timeout_s": 40.0})", 0, "watchdog_timeout", 10, 40},
        {"watchdog", R"({"enabled": true, "timeout_s": 40.5})", 2, "watchdog_timeout", 10, 10},
        {"sim", "\"wwan2=2\"", 0, "sim_byte", 0, 0x02},
        {"led1", "purple", 2, "led_byte", 0, 0},
        {"watchdog", "timeout=2", 2, "watchdog_timeout", 10, 10},
        {"watchdog", R"({"enabled": [1]})", 2, "watchdog_timeout", 10, 10},
        // Said twice is refused, in JSON as in text, not the last one taken.
        {"watchdog", R"({"enabled": true, "timeout_s": 20, "timeout_s": 30})", 2, "watchdog_timeout", 10, 10},
        {"watchdog", R"({"enabled": true, "timeout": 20, "timeout_s": 30})", 2, "watchdog_timeout", 10, 10},
        {"watchdog", "enable=on timeout=20 timeout=30", 2, "watchdog_timeout", 10, 10},
        {"watchdog", "{not json", 2, "watchdog_timeout", 10, 10},
        {"gpi", "high", 2, "gpi_byte", 0, 0},
        {"nonsense", "on", 2, "gps_byte", 0, 0},
        {"gps", "", 2, "gps_byte", 0, 0},
    };
    startBridge();
    Subscriber results(*broker, kPrefix + "/set/+/result");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feature + " " + c.payload);
        control("reset");
        control("set " + c.simName + " " + std::to_string(c.simBefore));
        publish(*broker, kPrefix + "/set/" + c.feature, c.payload);
        const std::string line = results.next();
        ASSERT_EQ(line.rfind("0 " + kPrefix + "/set/" + c.feature + "/result ", 0), 0u) << line;
        const Json result = Json::parse(payloadOf(line));
        EXPECT_EQ(result["ok"], c.code == 0) << result;
        EXPECT_EQ(result["code"], c.code) << result;
        EXPECT_EQ(result.contains("error"), c.code != 0) << result;
        EXPECT_EQ(simValue(c.simName), c.simAfter);
    }
}

// Anyone allowed to publish a command chooses its bytes: each of these is
// refused, the bridge keeps serving, and its log stays one bounded line per
// command.
TEST_F(BridgeTest, HostilePayloadsAreRefusedAndTheBridgeRunsOn) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"not UTF-8", "x\xff"},
        {"overlong UTF-8", "\xc0\xaf"},
        {"NUL byte", "o\0n"s},
        {"NUL escaped in JSON", R"({"enabled": "o\u0000n"})"},
        {"forged log line", "on\nkrm5830-mqtt: forged"},
        {"forged log line in JSON", R"({"enabled": "on\nkrm5830-mqtt: forged"})"},
        {"megabyte", std::string(1 << 20, 'o')},
    };
    control("set gps_byte 0");
    startBridge();
    Subscriber results(*broker, kPrefix + "/set/+/result");
    for (const auto& [name, payload] : hostile) {
        SCOPED_TRACE(name);
        publish(*broker, kPrefix + "/set/gps", payload);
        const std::string line = results.next();
        ASSERT_EQ(line.rfind("0 " + kPrefix + "/set/gps/result ", 0), 0u) << line;
        const Json result = Json::parse(payloadOf(line));
        EXPECT_EQ(result["code"], 2) << result;
        EXPECT_EQ(simValue("gps_byte"), 0);
    }
    // A NUL escaped in JSON is refused for what it is, and the reason is not cut off at it.
    for (const std::string payload : {R"("o\u0000n")", R"({"en\u0000abled": true})", R"({"enabled": "o\u0000n"})"}) {
        SCOPED_TRACE(payload);
        publish(*broker, kPrefix + "/set/gps", payload);
        const Json result = Json::parse(payloadOf(results.next()));
        EXPECT_NE(result.value("error", "").find("holds a control character"), std::string::npos) << result;
    }
    publish(*broker, kPrefix + "/set/gps", "on");
    EXPECT_EQ(Json::parse(payloadOf(results.next()))["ok"], true) << "the bridge still serves";
    EXPECT_EQ(simValue("gps_byte"), 1);

    std::istringstream log(stopBridge());
    for (std::string line; std::getline(log, line);) {
        EXPECT_EQ(line.rfind("krm5830-mqtt: ", 0), 0u) << line.substr(0, 200);
        EXPECT_NE(line.rfind("krm5830-mqtt: forged", 0), 0u) << line;
        EXPECT_LT(line.size(), 2000u) << line.substr(0, 200);
    }
}

TEST_F(BridgeTest, ReadOnlyRefusesEveryCommand) {
    control("set gps_byte 0");
    startBridge({"--read-only"});
    Subscriber results(*broker, kPrefix + "/set/+/result");
    publish(*broker, kPrefix + "/set/gps", "on");
    const Json result = Json::parse(payloadOf(results.next()));
    EXPECT_EQ(result["ok"], false);
    EXPECT_NE(result["error"].get<std::string>().find("read-only"), std::string::npos) << result;
    // The reply alone would not prove that the write was held back; "on" would have made this 1.
    EXPECT_EQ(simValue("gps_byte"), 0);
}

// A retained command would run again at every connection: it is refused
// whether it arrives while the bridge is connected or waits for it.
TEST_F(BridgeTest, RetainedCommandsAreRefusedLiveAndAtConnection) {
    control("set gps_byte 0");
    startBridge();
    Subscriber results(*broker, kPrefix + "/set/+/result");
    const auto refused = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const Json result = Json::parse(payloadOf(results.next()));
        EXPECT_EQ(result["code"], 2) << result;
        EXPECT_NE(result.value("error", "").find("retained"), std::string::npos) << result;
        EXPECT_EQ(simValue("gps_byte"), 0);
    };
    publish(*broker, kPrefix + "/set/gps", "on", true);
    refused("live");
    stopBridge();
    startBridge();
    refused("at the next connection");

    publish(*broker, kPrefix + "/set/gps", "", true);  // the operator clears it
    publish(*broker, kPrefix + "/set/gps", "on");
    for (std::string line; simValue("gps_byte") != 1 && !(line = results.next()).empty();) {
    }
    EXPECT_EQ(simValue("gps_byte"), 1) << "a command that is not retained is carried out";
}

// The ACL the README gives a fleet's broker, with the test's own clients let in.
std::string readmeAcl() {
    std::ifstream readme(KRM5830_README);
    std::string acl, line;
    while (std::getline(readme, line) && line.find("# /etc/mosquitto/acl") == std::string::npos) {
    }
    while (std::getline(readme, line) && line != "```") acl += line + "\n";
    return acl;
}

// Two bridges under one device id take the broker's session from each
// other: each says so, the second too, on the broker the README sets up;
// and neither comes back faster and faster for ever.
TEST_F(BridgeTest, TwoBridgesWithOneIdSayItAndBackOff) {
    TempDir aclDir;
    const std::string acl = readmeAcl();
    ASSERT_NE(acl.find("pattern write krm5830/%u/alarm"), std::string::npos) << acl;
    writeFile(aclDir.file("acl"), "topic readwrite #\n" + acl);  // before any user: the test's anonymous clients
    broker = std::make_unique<Broker>("", std::vector<std::string>{}, "acl_file " + aclDir.file("acl") + "\n");
    krm5830::testing::SimProcess otherBoard;
    TempDir otherState;
    startBridge({"--reconnect-max", "60", "--username", "bus7"}, false);
    ASSERT_NO_FATAL_FAILURE(waitReading());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // connected, its token published
    ChildProcess second({KRM5830_MQTT_PATH, "--config", "/dev/null", "--port", otherBoard.linkPath(), "--broker",
                         broker->url(), "--device-id", "bus7", "--state-dir", otherState.path(), "--reconnect-max", "60",
                         "--username", "bus7"});
    std::this_thread::sleep_for(std::chrono::seconds(6));  // a few rounds of taking over
    second.signal(SIGTERM);
    const std::string secondLog = second.wait().err;
    const std::string logs = stopBridge() + secondLog;

    EXPECT_NE(logs.find("to another client with the same id"), std::string::npos) << logs;
    EXPECT_NE(secondLog.find("to another client with the same id"), std::string::npos) << "the second says so too: " << secondLog;
    // Without a connection that lasted, the waits grow past the first second.
    double longest = 0;
    const std::string marker = "next attempt in ";
    for (size_t at = logs.find(marker); at != std::string::npos; at = logs.find(marker, at + 1))
        longest = std::max(longest, std::stod(logs.substr(at + marker.size())));
    EXPECT_GT(longest, 1.0) << logs;
}

// Home Assistant's node ids take no spaces or dots; and a board switched to
// read-only withdraws the switches it offered, whose commands it now refuses.
TEST_F(BridgeTest, HomeAssistantNodeIdsAreMappedAndReadOnlyWithdrawsSwitches) {
    const std::vector<std::string> args = {"--homeassistant", "--device-id", "bus 7.a", "--prefix", kPrefix};
    startBridge(args);
    Subscriber switches(*broker, "homeassistant/switch/#");
    std::set<std::string> offered;
    for (std::string line; offered.size() < 5 && !(line = switches.next()).empty();) {
        EXPECT_NE(line.find("homeassistant/switch/bus_7_a/"), std::string::npos) << line;
        EXPECT_NE(payloadOf(line), "") << line;
        offered.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    ASSERT_EQ(offered.size(), 5u);
    stopBridge();

    auto readOnly = args;
    readOnly.push_back("--read-only");
    startBridge(readOnly);
    std::set<std::string> withdrawn;
    for (std::string line; withdrawn.size() < offered.size() && !(line = switches.next()).empty();)
        if (payloadOf(line).empty()) withdrawn.insert(line.substr(2, line.find(' ', 2) - 2));
    EXPECT_EQ(withdrawn, offered);
}

// While the MCU's line is gone the board is offline and its retained
// readings are withdrawn; once the line is back (the library reopens it by
// name) the bridge is online again, with current readings and alarms.
TEST_F(BridgeTest, ALostLineIsOfflineWithoutStaleReadingsAndPublishingResumes) {
    TempDir lineDir;
    const std::string link = lineDir.file("mcu");
    auto board = std::make_unique<krm5830::testing::SimProcess>(std::vector<std::string>{"--link", link});
    board->command("set ignition 1");
    startBridge({"--port", link});
    Subscriber live(*broker, kPrefix + "/+");
    const auto waitFor = [&](const std::string& topic, const std::string& payload) {
        for (std::string line; !(line = live.next()).empty();)
            if (line.substr(2) == kPrefix + "/" + topic + " " + payload) return true;
        return false;
    };
    ASSERT_TRUE(waitFor("ignition", "on"));

    board.reset();  // the line is gone
    EXPECT_TRUE(waitFor("availability", "offline"));
    EXPECT_TRUE(waitFor("ignition", "")) << "the retained reading withdrawn";
    Subscriber later(*broker, kPrefix + "/ignition");
    EXPECT_EQ(later.next(std::chrono::milliseconds(500)), "") << "nothing retained";
    Subscriber laterStatus(*broker, kPrefix + "/status");
    const Json offlineStatus = Json::parse(payloadOf(laterStatus.next()));
    EXPECT_EQ(offlineStatus.size(), 1u) << "the bridge's counters, no readings: " << offlineStatus;
    EXPECT_TRUE(offlineStatus.contains("bridge")) << offlineStatus;

    board = std::make_unique<krm5830::testing::SimProcess>(std::vector<std::string>{"--link", link});
    board->command("set ignition 0");
    EXPECT_TRUE(waitFor("availability", "online"));
    EXPECT_TRUE(waitFor("ignition", "off"));
    Subscriber alarms(*broker, kPrefix + "/alarm");
    board->command("alarm 6");
    std::string line;
    for (int value = 0; value != 6 && !(line = alarms.next()).empty();) value = Json::parse(payloadOf(line))["value"];
    EXPECT_FALSE(line.empty()) << "alarms published again";
}

// krm5830d restarts (every upgrade of it does): the bridge is offline while
// the service is away, online again by itself once it is back, and the next
// alarm is published.
TEST_F(BridgeTest, ARestartOfKrm5830dIsRiddenThrough) {
    krm5830::testing::ServiceProcess service(sim.linkPath());
    startBridge({"--port", service.socketPath()});
    Subscriber live(*broker, kPrefix + "/+");
    const auto waitFor = [&](const std::string& topic, const std::string& payload) {
        for (std::string line; !(line = live.next()).empty();)
            if (line.substr(2) == kPrefix + "/" + topic + " " + payload) return true;
        return false;
    };
    const auto alarm = [&](int value) {
        control("alarm " + std::to_string(value));
        for (std::string line; !(line = live.next()).empty();)
            if (line.find(kPrefix + "/alarm ") != std::string::npos && Json::parse(payloadOf(line))["value"] == value) return true;
        return false;
    };
    ASSERT_TRUE(alarm(1));
    service.stop();
    EXPECT_TRUE(waitFor("availability", "offline"));
    service.restart();
    EXPECT_TRUE(waitFor("availability", "online"));
    EXPECT_TRUE(alarm(2)) << "alarms published again";
}

// One missed reply is not a lost line; an MCU that stays silent is. What
// the bridge published before an alarm raised after the fault tells (one
// connection's messages arrive in order).
TEST_F(BridgeTest, AMissedReplyLeavesTheBoardOnlineASilentMcuDoesNot) {
    struct Case {
        std::string name, fault;
        bool offline;
    };
    const std::vector<Case> cases = {
        {"one missed reply", "fault noreply 1", false},
        {"silent MCU", "silent on", true},
    };
    startBridge();
    Subscriber live(*broker, kPrefix + "/+");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frames = [this] { return std::stol(control("frames")); };
        const long before = frames();
        control(c.fault);
        // Requests past the fault: the missed reply's wait is over, or three of them.
        const auto deadline = std::chrono::steady_clock::now() + 2 * krm5830ctl::testing::kBound;
        while (frames() < before + 6 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        control("alarm 1");
        bool offline = false, alarm = false;
        for (std::string line; !alarm && !(line = live.next()).empty();) {
            offline = offline || line.substr(2) == kPrefix + "/availability offline";
            alarm = line.find(kPrefix + "/alarm ") != std::string::npos;
        }
        ASSERT_TRUE(alarm);
        EXPECT_EQ(offline, c.offline);
    }
    control("silent off");
    for (std::string line; !(line = live.next()).empty();)
        if (line.substr(2) == kPrefix + "/availability online") return;
    ADD_FAILURE() << "online again once the MCU answers";
}

// A flood of commands on a slow line: the excess is refused with a result,
// the log sums it up, and the readings go on between the commands.
TEST_F(BridgeTest, ACommandFloodIsBoundedAndHoldsNoReadingBack) {
    constexpr int kFlood = 2000;
    control("set ignition 1");
    startBridge();
    Subscriber ignition(*broker, kPrefix + "/ignition");
    ASSERT_EQ(payloadOf(ignition.next()), "on");
    Subscriber results(*broker, kPrefix + "/set/gps/result");
    control("fault delay 25 1000000");  // every reply 25 ms late: the flood would take a minute
    std::vector<std::string> flood = broker->clientArgv("/usr/bin/mosquitto_pub");
    for (const char* arg : {"-q", "0", "-l", "-t"}) flood.push_back(arg);
    flood.push_back(kPrefix + "/set/gps");
    std::string command;
    for (const auto& word : flood) command += "'" + word + "' ";
    const auto sent = krm5830ctl::testing::runProgram({"/bin/sh", "-c", "yes on | head -n " + std::to_string(kFlood) + " | " + command});
    ASSERT_EQ(sent.status, 0) << sent.err;
    control("set ignition 0");
    EXPECT_EQ(payloadOf(ignition.next()), "off") << "the key-off published while commands wait";

    bool refused = false;
    for (std::string line; !refused && !(line = results.next()).empty();)
        refused = Json::parse(payloadOf(line)).value("error", "").find("too many commands waiting") != std::string::npos;
    EXPECT_TRUE(refused) << "the excess gets a result that says so";
    control("fault clear");
    const std::string log = stopBridge();
    size_t lines = 0;
    for (size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) ++lines;
    EXPECT_LT(lines, kFlood / 4u) << "one line for many refusals";
    EXPECT_NE(log.find("were already waiting for the MCU"), std::string::npos) << log.substr(0, 2000);
}

// MQTT 5 request/response: a command with a response topic and correlation
// data gets its result there too, with the same data; a response topic
// among the board's own topics is not answered on.
TEST_F(BridgeTest, ACommandWithAResponseTopicIsAnsweredThereWithItsCorrelationData) {
    control("set gps_byte 0");
    startBridge();
    Subscriber answers(*broker, "fleet/answers/#", "", "%r %t %D %p", {"-V", "5"});
    Subscriber results(*broker, kPrefix + "/set/+/result");
    const auto request = [&](const std::string& payload, const std::string& topic, const std::string& correlation) {
        std::vector<std::string> argv = broker->clientArgv("/usr/bin/mosquitto_pub");
        argv.insert(argv.end(), {"-V", "5", "-t", kPrefix + "/set/gps", "-m", payload, "-D", "publish", "response-topic",
                                 topic, "-D", "publish", "correlation-data", correlation});
        const auto r = krm5830ctl::testing::runProgram(argv);
        ASSERT_EQ(r.status, 0) << r.err;
    };
    request("on", "fleet/answers/op1", "req-17");
    EXPECT_EQ(answers.next(), R"(0 fleet/answers/op1 req-17 {"ok":true,"code":0})");
    request("purple", "fleet/answers/op2", "req-18");
    const std::string line = answers.next();
    EXPECT_EQ(line.rfind("0 fleet/answers/op2 req-18 {\"ok\":false,\"code\":2,", 0), 0u) << line;
    EXPECT_EQ(simValue("gps_byte"), 1);
    // Still on the documented topic, each of them.
    for (int i = 0; i < 2; ++i) EXPECT_NE(results.next(), "");

    Subscriber own(*broker, kPrefix + "/alarm");
    request("off", kPrefix + "/alarm", "forged");
    EXPECT_NE(results.next(), "");
    control("alarm 1");
    EXPECT_EQ(Json::parse(payloadOf(own.next())).value("value", 0), 1) << "no result passed off as an alarm";
    EXPECT_NE(stopBridge().find("no answer on the response topic"), std::string::npos);
}

// An unchanged board publishes its status as a heartbeat only; a change
// goes out at the next read.
TEST_F(BridgeTest, TheStatusIsPublishedOnChangeAndAsAHeartbeat) {
    control("set gps_byte 0");  // the simulator's values do not drift
    startBridge({"--status-interval", "0.2", "--status-heartbeat", "600"});
    Subscriber status(*broker, kPrefix + "/status");
    ASSERT_NE(status.next(), "") << "the retained one";
    control("set voltage_raw " + std::to_string(simValue("voltage_raw") + 1));  // 0.1 V: within the dead band
    EXPECT_EQ(status.next(std::chrono::milliseconds(1500)), "") << "seven reads of an unchanged board, nothing sent";
    control("set gps_byte 1");
    const std::string changed = status.next();
    ASSERT_NE(changed, "");
    EXPECT_EQ(Json::parse(payloadOf(changed))["gps"], true);
    stopBridge();

    startBridge({"--status-interval", "0.2", "--status-heartbeat", "0.5"});
    Subscriber beats(*broker, kPrefix + "/status");
    const std::string first = beats.next(), again = beats.next();
    EXPECT_NE(again, "") << "the heartbeat";
    EXPECT_EQ(payloadOf(again), payloadOf(first));
}

TEST_F(BridgeTest, CommandSentWhileTheBridgeIsAwayArrivesLater) {
    control("set gps_byte 0");
    startBridge();
    stopBridge();
    publish(*broker, kPrefix + "/set/gps", "on");  // kept by the broker in the bridge's session
    startBridge();
    const auto deadline = std::chrono::steady_clock::now() + krm5830ctl::testing::kBound;
    // No subscriber watches for the result here; the simulator is polled until the stored command
    // has taken effect or the time is up.
    while (simValue("gps_byte") != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(simValue("gps_byte"), 1);
}

// One subscriber stays connected across both runs, so it sees each change in order: online,
// offline, online, offline.
TEST_F(BridgeTest, LastWillAndCleanStopBothLeaveOffline) {
    startBridge();
    Subscriber availability(*broker, kPrefix + "/availability");
    EXPECT_EQ(payloadOf(availability.next()), "online");
    // SIGKILL leaves the process no chance to send a DISCONNECT, and that is what makes the broker
    // publish the last will.
    bridge->signal(SIGKILL);
    bridge->wait();
    bridge.reset();
    // The flag is 0 because the subscription already existed: the broker marks a message as
    // retained only when it delivers a stored one to a new subscription.
    EXPECT_EQ(availability.next(), "0 " + kPrefix + "/availability offline");  // the broker's last will

    startBridge();
    EXPECT_EQ(payloadOf(availability.next()), "online");
    const std::string log = stopBridge();
    EXPECT_EQ(availability.next(), "0 " + kPrefix + "/availability offline") << log;
}

}  // namespace
}  // namespace krm5830mqtt::testing
