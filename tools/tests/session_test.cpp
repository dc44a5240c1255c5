// SPDX-License-Identifier: MIT
// session: JSON requests and replies, pushed events, the read-only socket and
// a line that goes away, with krm5830ctl, the simulator and krm5830d as real
// processes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include "ctl_fixture.h"
#include "service_process.h"
#include "session_client.h"

namespace krm5830ctl::testing {
namespace {

using Sim = krm5830::testing::SimProcess;
using Service = krm5830::testing::ServiceProcess;

// Every member of `expected` is in `actual` with the same value (objects
// compared member by member, the rest as a whole).
::testing::AssertionResult contains(const Json& actual, const Json& expected, const std::string& at = "") {
    // Arrays take this path too, so their length and order count.
    if (!expected.is_object()) {
        if (actual == expected) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << at << ": " << actual.dump() << " is not " << expected.dump();
    }
    if (!actual.is_object()) return ::testing::AssertionFailure() << at << ": " << actual.dump() << " is no object";
    for (const auto& [key, value] : expected.items()) {
        // An expected null needs the member to be there: {"cause", nullptr} does not match an
        // object without "cause".
        if (!actual.contains(key)) return ::testing::AssertionFailure() << at << ": no '" << key << "' in " << actual.dump();
        // `at` grows into a path for the message, such as "/value/timeout_s". The first mismatch
        // ends the search.
        if (auto r = contains(actual[key], value, at + "/" + key); !r) return r;
    }
    return ::testing::AssertionSuccess();
}

// A session past its hello and first line event.
std::unique_ptr<SessionClient> startSession(const RunOptions& options, const std::string& port) {
    // Reads with next(), not event(), so that the order is checked as well: hello first, then the
    // line. The failures here are not fatal, and the caller gets its client either way.
    auto client = std::make_unique<SessionClient>(options);
    const auto hello = client->next();
    EXPECT_TRUE(hello && contains(*hello, {{"event", "hello"}, {"protocol", 1}, {"access", "full"}, {"port", port}}))
        << (hello ? hello->dump() : "no hello");
    const auto line = client->next();
    // Compared whole, unlike the hello: a line that is up carries no cause or reason.
    EXPECT_TRUE(line && *line == Json({{"event", "line"}, {"up", true}})) << (line ? line->dump() : "no line");
    return client;
}

// start() is a call and not part of the set-up, so that a test can use the port with ctl() before
// a session holds it.
class SessionTest : public CtlTest {
protected:
    std::unique_ptr<SessionClient> start() { return startSession(options(), sim.linkPath()); }
};

// One row of the table that runRequestTable() plays: prepare the simulator, send the request,
// compare the reply, then look at the simulator. In the LED rows led_byte holds two bits for each
// LED, led1 lowest: led1 at 2 and led2 at 1 give 2 + 1 * 4 = 0x06. The byte 0x03 puts led1 at 3, a
// code a set may not write, which is why setting led2 alone fails there.
struct RequestCase {
    const char* name;
    // Sent after the reset, in this order.
    std::vector<std::string> control;                // simulator lines first
    // runRequestTable() adds the id to a copy.
    Json request;                                    // without id
    Json reply;                                      // members the reply has
    // Each name is put behind "get ", so "gsensor 45" asks the simulator with "get gsensor 45". A
    // row that leaves this out checks the reply only.
    std::vector<std::pair<std::string, long>> state = {};  // the simulator's values afterwards
};

// From the simulator's factory state: watchdog off 60 s, LEDs green/off/off/off,
// SIM 1 everywhere, GPS on, delay off-time 1min / on-time 10s.
const std::vector<RequestCase> kRequests = {
    {"get one feature", {}, {{"op", "get"}, {"feature", "watchdog"}},
     {{"ok", true}, {"feature", "watchdog"}, {"value", {{"enabled", false}, {"timeout_s", 60}}},
      {"codes", {{"enabled", 0}, {"timeout_s", 60}}}}},
    {"get a field by its own name", {"set led_byte 0x16"}, {{"op", "get"}, {"feature", "led2"}},
     {{"ok", true}, {"value", {{"led2", "orange"}}}, {"codes", {{"led2", 1}}}}},
    {"a code outside the known values", {"set gps_byte 2"}, {{"op", "get"}, {"feature", "gps"}},
     {{"ok", true}, {"value", 2}, {"codes", {{"gps", 2}}}}},
    {"get several", {"set ignition 0"}, {{"op", "get"}, {"features", {"ignition", "power-type"}}},
     {{"ok", true}, {"values", {{"ignition", {{"value", false}}}, {"power-type", {{"codes", {{"power_type", 3}}}}}}}}},
    {"set one field, the others kept", {}, {{"op", "set"}, {"feature", "watchdog"}, {"values", {{"timeout", 30}}}},
     {{"ok", true}, {"value", {{"enabled", false}, {"timeout_s", 30}}}},
     {{"watchdog_timeout", 30}, {"watchdog_enable", 0}}},
    {"set by JSON key and JSON value", {}, {{"op", "set"}, {"feature", "watchdog"},
      {"values", {{"enabled", true}, {"timeout_s", "45s"}}}},
     {{"ok", true}, {"value", {{"enabled", true}, {"timeout_s", 45}}}}, {{"watchdog_timeout", 45}, {"watchdog_enable", 1}}},
    {"set by code (the dialog's selector position)", {}, {{"op", "set"}, {"feature", "led"}, {"codes", {{"led2", 1}}}},
     {{"ok", true}, {"codes", {{"led1", 2}, {"led2", 1}, {"led3", 0}, {"led4", 0}}}}, {{"led_byte", 0x06}}},
    {"set a SIM card", {}, {{"op", "set"}, {"feature", "sim"}, {"values", {{"wwan2", 2}}}},
     {{"ok", true}, {"value", {{"wwan1", 1}, {"wwan2", 2}}}}, {{"sim_byte", 0x02}}},
    {"set through an alias", {}, {{"op", "set"}, {"feature", "led1"}, {"values", {{"led1", "off"}}}},
     {{"ok", true}, {"value", {{"led1", "off"}}}}, {{"led_byte", 0x00}}},
    {"set a delay time by its dialog code", {}, {{"op", "set"}, {"feature", "delay"}, {"codes", {{"on-time", 2}}}},
     {{"ok", true}, {"value", {{"off_time", "1min"}, {"on_time", "1min"}}}}},
    {"G-sensor write by register name", {}, {{"op", "gsensor-write"}, {"register", "POWER_CTL"}, {"bytes", {10, 11}}},
     {{"ok", true}}, {{"gsensor 45", 10}, {"gsensor 46", 11}}},
    {"G-sensor read", {"set gsensor 30 7", "set gsensor 31 255"},
     {{"op", "gsensor-read"}, {"register", 30}, {"count", 2}}, {{"ok", true}, {"register", 30}, {"bytes", {7, 255}}}},
    {"G-sensor axes", {"set gsensor 50 0x10", "set gsensor 51 0", "set gsensor 52 0xF0", "set gsensor 53 0xFF",
                       "set gsensor 54 0", "set gsensor 55 1"},
     {{"op", "gsensor-axes"}}, {{"ok", true}, {"x", 16}, {"y", -16}, {"z", 256}}},
    {"load defaults", {"set gps_byte 0"}, {{"op", "load-defaults"}}, {{"ok", true}}, {{"gps_byte", 1}}},
    {"save", {}, {{"op", "save"}}, {{"ok", true}}},
    {"refused by the MCU", {"fault ack 0"}, {{"op", "set"}, {"feature", "gps"}, {"values", {{"gps", false}}}},
     {{"ok", false}, {"error", {{"code", 0}}}}, {{"gps_byte", 1}}},
    {"no reply", {"fault noreply"}, {{"op", "get"}, {"feature", "ignition"}}, {{"ok", false}, {"error", {{"code", -4}}}}},
    {"a field the MCU reports that cannot be written back", {"set led_byte 0x03"},
     {{"op", "set"}, {"feature", "led"}, {"values", {{"led2", "green"}}}},
     {{"ok", false}, {"error", {{"code", "invalid-value"}}}}, {{"led_byte", 0x03}}},
};

// One session serves the whole table, so a row that ends in an error also shows that the session
// can answer the next one. The simulator is passed in because the paced test brings its own.
void runRequestTable(Sim& sim) {
    const auto control = [&](const std::string& line) {
        const std::string reply = sim.command(line);
        EXPECT_EQ(reply.rfind("OK", 0), 0u) << line << " -> " << reply;
        // Cuts off "OK ": "OK 0x06" becomes "0x06", and a bare "OK" becomes an empty string.
        return reply.size() > 3 ? reply.substr(3) : "";
    };
    auto session = startSession(onPort(sim.linkPath()), sim.linkPath());
    int id = 0;
    for (const auto& c : kRequests) {
        SCOPED_TRACE(c.name);
        // Comes before the row's own lines, which would otherwise be undone by it.
        control("reset");
        for (const auto& line : c.control) control(line);
        Json request = c.request;
        // A new id for each row lets replyTo() report a late reply to an earlier row instead of
        // taking it for this one.
        request["id"] = ++id;
        const Json reply = session->call(request);
        EXPECT_TRUE(contains(reply, c.reply)) << reply.dump();
        // Asked only after the reply has come, when the write is done. Base 0 lets stol read
        // decimal and 0x values alike.
        for (const auto& [name, value] : c.state) EXPECT_EQ(std::stol(control("get " + name), nullptr, 0), value) << name;
    }
    EXPECT_EQ(session->finish().status, 0);
}

TEST_F(SessionTest, RequestsAndTheirReplies) { runRequestTable(sim); }

// A real UART splits frames across reads.
TEST(SessionPaced, RequestsAndTheirRepliesOnAPacedLine) {
    // A simulator of its own, since the pace is given when it starts. The rows and the expected
    // replies are the same as on the unpaced line.
    Sim paced({"--pace-baud", "115200"});
    runRequestTable(paced);
}

// A set reads the fields it is not given first; when that read fails, nothing
// is written and the reply says why.
TEST_F(SessionTest, SetWhoseFreshReadFailsSendsNothing) {
    auto session = start();
    for (const char* fault : {"fault badcount", "fault noreply"}) {
        SCOPED_TRACE(fault);
        control("reset");
        control(fault);
        // Taken before the request, so the difference counts just the frames this one set causes.
        const long frames = std::stol(control("frames"));
        // Only led1 is given, so the other three LEDs, which share its byte, have to be read
        // first. The fault's name doubles as a string id.
        const Json reply = session->call({{"id", fault}, {"op", "set"}, {"feature", "led"}, {"values", {{"led1", "off"}}}});
        EXPECT_TRUE(contains(reply, {{"ok", false}})) << reply.dump();
        // The message has to name the read that failed, not the set that was asked for.
        EXPECT_NE(reply["error"]["message"].get<std::string>().find("GetProgramLEDStatus"), std::string::npos) << reply;
        // A write after the failed read would make it two frames more.
        EXPECT_EQ(std::stol(control("frames")), frames + 1) << "only the read went out";
        // The factory value: led1 green is code 2 in the lowest two bits, the others 0.
        EXPECT_EQ(simValue("led_byte"), 0x02);
    }
}

TEST_F(SessionTest, DescribeGivesTheTableInTheDialogsWords) {
    const Json status = parse(ctl({"status", "--json"}));  // before the session holds the port
    auto session = start();
    const Json table = session->call({{"id", "d"}, {"op", "describe"}});
    // Fatal, because `table` is const and nlohmann's const operator[] has no defined result for a
    // missing key; an error reply would have no "features".
    ASSERT_TRUE(contains(table, {{"ok", true}})) << table.dump();
    // Looking up a missing name here yields a null value, so a feature that is not described fails
    // its expectations below instead of stopping the test.
    std::map<std::string, Json> byName;
    std::set<std::string> keys;
    // "name" is what requests use, "key" is what the status output uses; both are gathered in one
    // pass.
    for (const auto& feature : table["features"]) {
        byName[feature["name"]] = feature;
        keys.insert(feature["key"].get<std::string>());
    }
    // The same features as status shows.
    std::set<std::string> statusKeys;
    // "schema" is the one top-level member of the status output that is not a feature.
    for (const auto& [key, value] : status.items())
        if (key != "schema") statusKeys.insert(key);
    EXPECT_EQ(keys, statusKeys);

    // Fields, values and buttons are looked up by position below, so their order in the describe
    // reply is part of what is tested.
    EXPECT_TRUE(contains(byName["watchdog"], {{"page", "System 2"}, {"group", "Watchdog Timer"}, {"settable", true}}));
    EXPECT_TRUE(contains(byName["watchdog"]["fields"][1],
                         {{"name", "timeout"}, {"caption", "Time interval :"}, {"kind", "number"}, {"min", 3},
                          {"max", 255}, {"format", "%d Sec"}}));
    // Selector and read-out texts differ where the dialog spells them differently.
    EXPECT_EQ(byName["delay"]["fields"][3]["caption"], "Delay On Time :");
    // One value carries several spellings: "json" for replies, "item" for the selector and
    // "readout" for the display.
    EXPECT_EQ(byName["delay"]["fields"][3]["values"][2],
              Json({{"code", 2}, {"json", "1min"}, {"text", "1min"}, {"item", "1Min"}, {"readout", "1 Min"}}));
    EXPECT_TRUE(contains(byName["gpi"], {{"settable", false}, {"page", "I/O"}}));
    EXPECT_EQ(byName["gpi"]["fields"][0]["values"][1]["readout"], "High");
    // A read-only feature has no selector, so its value has a read-out text but a null item.
    EXPECT_EQ(byName["gpi"]["fields"][0]["values"][1]["item"], nullptr);
    // The page is null, not left out, for a feature that has none.
    EXPECT_EQ(byName["usb"]["page"], nullptr);
    EXPECT_EQ(byName["versions"]["fields"][0]["kind"], "text");

    const Json& registers = table["gsensor"]["registers"];
    // Fatal, since fixed positions are read next. A position is not a register number: entry 22 is
    // register 50.
    ASSERT_EQ(registers.size(), 30u);
    EXPECT_EQ(registers[0]["item"], "00 : DEVID");
    EXPECT_EQ(registers[22]["item"], "50 : DATA_X0");
    // The bit is a position: bit 2 is the 4 in an alarm value.
    EXPECT_EQ(table["alarms"][2], Json({{"bit", 2}, {"key", "over_temperature"}, {"text", "Over temperature"}}));
    EXPECT_TRUE(contains(table["commands"][0], {{"op", "load-defaults"}, {"caption", "Load Default"},
                                                {"success", "Load Default Success."}}));
    // A Set button names the fields it writes, which describe lists as settable.
    EXPECT_EQ(byName["watchdog"]["buttons"][1],
              Json({{"caption", "Set time interval"}, {"fields", {"timeout"}}, {"success", "Set Watchdog Timer success."},
                    {"failure", "Set Watchdog Timer failed!!!"}}));
    EXPECT_EQ(table["gsensor"]["buttons"][2]["caption"], "Refresh");
}

// Bad input: an error reply, nothing sent, and the session goes on.
TEST_F(SessionTest, BadInputGetsAnErrorAndTheSessionGoesOn) {
    // Lines are raw text because call() can only send what a Json value can hold, and several of
    // these are not JSON at all. `id` is what the reply must carry, null where the session could
    // not take one from the line; `says` is a part of the message.
    struct BadCase {
        std::string line;
        Json id;
        std::string code;
        std::string says;
    };
    // Some values sit just past a limit: register 57 with two bytes and register 50 with a count
    // of 9 would both reach 58, and 256 does not fit a byte. 99999999999 does not fit 32 bits, so
    // it must be refused and not cut down to some valid code. The last line has more than 70000
    // characters against the limit of 65536; it is answered with a null id although it contains
    // 20.
    const std::vector<BadCase> cases = {
        {"not json", nullptr, "bad-request", "not JSON"},
        {"{\"id\": 1, \"op\": \"get\"", nullptr, "bad-request", "not JSON"},
        {"[1, 2]", nullptr, "bad-request", "object"},
        {"{\"op\": \"describe\"}", nullptr, "bad-request", "'id'"},
        {"{\"id\": {\"a\": 1}, \"op\": \"describe\"}", nullptr, "bad-request", "'id'"},
        {"{\"id\": \"\xff\xfe\", \"op\": \"describe\"}", nullptr, "bad-request", "not JSON"},
        {"{\"id\": 2}", 2, "bad-request", "'op' is missing"},
        {"{\"id\": 3, \"op\": 7}", 3, "bad-request", "'op' must be a string"},
        {"{\"id\": 4, \"op\": \"reboot\"}", 4, "unknown-op", "reboot"},
        {"{\"id\": 5, \"op\": \"get\"}", 5, "bad-request", "'feature' is missing"},
        {"{\"id\": 6, \"op\": \"get\", \"feature\": \"turbo\"}", 6, "unknown-feature", "turbo"},
        {"{\"id\": 7, \"op\": \"get\", \"feature\": \"gps\", \"extra\": 1}", 7, "bad-request", "unknown member 'extra'"},
        {"{\"id\": 8, \"op\": \"set\", \"feature\": \"gps\", \"values\": {\"gps\": 1.5}}", 8, "bad-request", "gps"},
        {"{\"id\": 9, \"op\": \"set\", \"feature\": \"gps\", \"values\": {\"gps\": \"purple\"}}", 9, "invalid-value",
         "purple"},
        {"{\"id\": 10, \"op\": \"set\", \"feature\": \"led\", \"codes\": {\"led1\": 3}}", 10, "invalid-value", "led1"},
        {"{\"id\": 11, \"op\": \"set\", \"feature\": \"led\", \"codes\": {\"led1\": 99999999999}}", 11, "invalid-value",
         "led1"},
        {"{\"id\": 12, \"op\": \"set\", \"feature\": \"led\", \"values\": {}}", 12, "bad-request", "'values'"},
        {"{\"id\": 13, \"op\": \"set\", \"feature\": \"gpi\", \"values\": {\"gpi1\": \"high\"}}", 13, "invalid-value",
         "read-only"},
        {"{\"id\": 14, \"op\": \"set\", \"feature\": \"wwan\", \"values\": {\"wwan9\": true}}", 14, "invalid-value",
         "wwan9"},
        {"{\"id\": 15, \"op\": \"gsensor-write\", \"register\": \"DEVID\", \"bytes\": [1]}", 15, "invalid-value",
         "register"},
        {"{\"id\": 16, \"op\": \"gsensor-write\", \"register\": 57, \"bytes\": [1, 2]}", 16, "invalid-value", "57"},
        {"{\"id\": 17, \"op\": \"gsensor-write\", \"register\": 45, \"bytes\": [256]}", 17, "invalid-value", "256"},
        {"{\"id\": 18, \"op\": \"gsensor-read\", \"register\": 50, \"count\": 9}", 18, "invalid-value", "count"},
        {"{\"id\": 19, \"op\": \"gsensor-read\", \"register\": [45]}", 19, "bad-request", "register"},
        {"{\"id\": \"x\", \"op\": \"save\", \"now\": true}", "x", "bad-request", "'now'"},
        {"{\"id\": 20, \"op\": \"get\", \"feature\": \"" + std::string(70000, 'a') + "\"}", nullptr, "bad-request",
         "longer than 65536"},
    };
    auto session = start();
    // Taken once the session is up, so that frames from its start do not count.
    const long frames = std::stol(control("frames"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        ASSERT_TRUE(session->sendLine(c.line));
        // Waiting for each reply before the next line ties an error to the line that caused it; a
        // second reply to one line would show up as out of order in the next round.
        const Json reply = session->replyTo(c.id);
        EXPECT_EQ(reply["ok"], false) << reply.dump();
        EXPECT_EQ(reply["error"]["code"], c.code) << reply.dump();
        EXPECT_NE(reply["error"]["message"].get<std::string>().find(c.says), std::string::npos) << reply.dump();
    }
    // One check after the loop is enough, as no case may send a frame.
    EXPECT_EQ(std::stol(control("frames")), frames) << "bad input reached the MCU";
    ASSERT_TRUE(session->sendLine(""));  // blank lines are skipped
    // A reply to the blank line would arrive before this one, and replyTo() would report it.
    EXPECT_TRUE(contains(session->call({{"id", "after"}, {"op", "get"}, {"feature", "gps"}}), {{"ok", true}, {"value", true}}));
    const RunResult end = session->finish();
    EXPECT_EQ(end.status, 0) << describe(end);
    // readLine() has taken the earlier lines out of the buffer, so `out` holds only what came
    // after them.
    EXPECT_EQ(end.out, "") << "nothing after the last reply";
}

// An alarm is pushed while a request waits for its reply, not behind it; the
// input ends after the last reply with status 0.
TEST_F(SessionTest, AlarmsArePushedWhileARequestIsInFlight) {
    auto session = start();
    // Holds the first answer back long enough for the alarm to overtake it.
    control("fault delay 900");
    // Sent with sendLine() because call() would wait for the reply, and the alarm has to come
    // while both requests are open.
    ASSERT_TRUE(session->sendLine(Json({{"id", 1}, {"op", "get"}, {"feature", "ignition"}}).dump()));
    ASSERT_TRUE(session->sendLine(Json({{"id", 2}, {"op", "get"}, {"feature", "gps"}}).dump()));
    // The input ends with two requests unanswered; they must still get their replies before the
    // session ends.
    session->process().closeInput();
    control("alarm 5");
    // next() and not event(): event() would skip nothing silently but could hide the order, and
    // the alarm has to be the very first object.
    const auto first = session->next();
    ASSERT_TRUE(first);
    // 5 is 1 + 4, bits 0 and 2: over_voltage and over_temperature.
    EXPECT_TRUE(contains(*first, {{"event", "alarm"}, {"value", 5}, {"alarms", {"over_voltage", "over_temperature"}}}))
        << first->dump();
    EXPECT_TRUE(first->contains("time")) << first->dump();
    EXPECT_TRUE(contains(session->replyTo(1), {{"ok", true}, {"value", true}}));
    EXPECT_TRUE(contains(session->replyTo(2), {{"ok", true}, {"value", true}}));
    // No finish() here, as the input is closed already.
    const RunResult end = session->process().wait();
    EXPECT_EQ(end.status, 0) << describe(end);
}

// An MCU that stops answering: one unanswered request is that request's
// error; three in a row are the line down, and the first answer the line up.
TEST_F(SessionTest, SilentMcuIsALineDownAfterThreeUnansweredRequests) {
    auto session = start();
    control("silent on");
    // The requests go one after the other, each waiting for its own error, so the three are
    // unanswered in a row.
    for (int id = 1; id <= 3; ++id)
        EXPECT_EQ(session->call({{"id", id}, {"op", "get"}, {"feature", "gps"}})["error"]["code"], -4);
    // The event may come before or after the third error reply; call() keeps an earlier one, and
    // event() looks there first.
    const auto down = session->event("line");
    ASSERT_TRUE(down);
    // The port itself is still open, so there is no system error to name, unlike the ENOENT of a
    // path that is gone.
    EXPECT_TRUE(contains(*down, {{"up", false}, {"cause", nullptr}})) << down->dump();
    EXPECT_NE((*down)["reason"].get<std::string>().find("No reply from the MCU"), std::string::npos) << down->dump();
    control("silent off");
    // The test sends nothing after "silent off", so the session has to notice by itself that the
    // MCU answers again.
    const auto up = session->event("line");
    ASSERT_TRUE(up);
    EXPECT_EQ((*up)["up"], true);
    EXPECT_EQ(session->finish().status, 0);
}

// The line goes away and comes back: the next request fails and the line is
// down with the reason, then up by itself, and requests and alarms work again.
void expectOutageAndRecovery(SessionClient& session, const std::function<void()>& takeDown,
                             const std::function<void()>& bringBack, const std::string& path,
                             const std::function<std::string(const std::string&)>& control) {
    // A void function, as the ASSERT macros need. They leave only this function, so it holds the
    // whole sequence down to finish(). The callers supply what differs: how the far end stops, how
    // it returns, and how to reach the simulator.
    ASSERT_TRUE(session.next());  // hello
    ASSERT_TRUE(session.next());  // line up
    // Only after the line was seen up, so that the next line event is about the outage.
    takeDown();
    // The down event may overtake this reply; call() then stores it for the event() below.
    const Json failed = session.call({{"id", 1}, {"op", "get"}, {"feature", "gps"}});
    EXPECT_EQ(failed["ok"], false) << failed.dump();
    const auto down = session.event("line");
    ASSERT_TRUE(down);
    // The path is gone with it (krm5830d's socket under systemd stays, and nobody listens).
    EXPECT_TRUE(contains(*down, {{"up", false}, {"cause", "ENOENT"}})) << down->dump();
    // The reason names the path that was tried, for whoever reads the message.
    EXPECT_NE((*down)["reason"].get<std::string>().find(path), std::string::npos) << down->dump();
    bringBack();
    const auto up = session.event("line");
    ASSERT_TRUE(up);
    // Compared whole: nothing of the outage's cause or reason may remain in it.
    EXPECT_EQ(*up, Json({{"event", "line"}, {"up", true}}));
    EXPECT_TRUE(contains(session.call({{"id", 2}, {"op", "get"}, {"feature", "gps"}}), {{"ok", true}, {"value", true}}));
    // Pushed events need the reopened line too, not just requests. 4 is bit 2 alone.
    control("alarm 4");
    const auto alarm = session.event("alarm");
    ASSERT_TRUE(alarm);
    EXPECT_EQ((*alarm)["value"], 4);
    EXPECT_EQ(session.finish().status, 0);
}

// The device hangs up for good (the simulator ends) and a new one comes under the same name.
TEST(SessionLine, HangUpShowsAsLineDownThenUp) {
    // Declared first and so destroyed last, after the simulator and the session that use the name.
    LinkDir names;
    // Held by pointer so that it can be ended and replaced. The callbacks capture the pointer by
    // reference, so "alarm 4" goes to the new simulator.
    auto sim = std::make_unique<Sim>(std::vector<std::string>{"--link", names.link});
    SessionClient session(onPort(names.link));
    expectOutageAndRecovery(
        session, [&] { sim.reset(); },
        [&] { sim = std::make_unique<Sim>(std::vector<std::string>{"--link", names.link}); }, names.link,
        [&](const std::string& line) { return sim->command(line); });
}

// krm5830d stops and starts again, as an upgrade restarts it.
TEST(SessionService, ServiceRestartShowsAsLineDownThenUp) {
    // The simulator runs on through the restart; only the service between it and the session goes
    // away. Each object uses the one before it, and they are destroyed in reverse order.
    Sim sim;
    Service service(sim.linkPath());
    SessionClient session(onPort(service.socketPath()));
    expectOutageAndRecovery(
        session, [&] { service.stop(); }, [&] { service.restart(); }, service.socketPath(),
        [&](const std::string& line) { return sim.command(line); });
}

// The read-only socket, named or taken because the full-access socket turns
// another user away: the hello says so, reads work, every set is refused
// without reaching the MCU.
TEST(SessionService, ReadOnlySocketRefusesSetsAndChangesNothing) {
    Sim sim;
    Service service(sim.linkPath());
    // The unprivileged child needs search permission on the directory to reach either socket.
    ASSERT_EQ(::chmod(service.dir().c_str(), 0755), 0);  // as /run/krm5830 is
    // `port` is what the session is told to use, which in the second case is not the one it ends
    // up on.
    struct Case {
        const char* name;
        std::string port;
        bool asAnotherUser;
    };
    for (const Case& c : {Case{"the read-only socket named", service.readOnlySocketPath(), false},
                          Case{"another user on the full-access socket", service.socketPath(), true}}) {
        SCOPED_TRACE(c.name);
        // execChild() changes the user only when the test runs as root; otherwise the session
        // would get full access and the case would test nothing.
        if (c.asAnotherUser && ::geteuid() != 0) continue;  // needs root to be another user
        SessionClient session(onPort(c.port, c.asAnotherUser));
        const auto hello = session.next();
        // The wait runs only when the hello is missing; it collects the error output for the
        // message.
        ASSERT_TRUE(hello) << describe(session.process().wait());
        // Both cases expect the read-only path, also where the full-access one was given: the
        // hello names the socket in use.
        EXPECT_TRUE(contains(*hello, {{"access", "read-only"}, {"port", service.readOnlySocketPath()}}))
            << hello->dump();
        ASSERT_TRUE(session.next());  // line up
        EXPECT_TRUE(contains(session.call({{"id", 1}, {"op", "get"}, {"feature", "gps"}}), {{"ok", true}, {"value", true}}));
        // Counted after the get, which sends a frame of its own. substr(3) cuts off "OK ".
        const long frames = std::stol(sim.command("frames").substr(3));
        // One request for each operation that changes something. Register 45 and a boolean for gps
        // are accepted with full access, as the request table shows, so a refusal here comes from
        // the access alone.
        const std::vector<Json> sets = {
            {{"op", "set"}, {"feature", "gps"}, {"values", {{"gps", false}}}},
            {{"op", "gsensor-write"}, {"register", 45}, {"bytes", {1}}},
            {{"op", "load-defaults"}},
            {{"op", "save"}},
        };
        int id = 10;
        // A copy, because the list is const and each request still needs its id.
        for (Json request : sets) {
            request["id"] = ++id;
            const Json reply = session.call(request);
            EXPECT_TRUE(contains(reply, {{"ok", false}, {"error", {{"code", "read-only"}}}})) << reply.dump();
        }
        EXPECT_EQ(std::stol(sim.command("frames").substr(3)), frames) << "a set reached the MCU";
        // Asked from the simulator directly, past the service: the refused set would have made it
        // 0.
        EXPECT_EQ(sim.command("get gps_byte"), "OK 1");
        EXPECT_EQ(session.finish().status, 0);
    }
}

// No port at all: the session still starts, says the line is down and why,
// and ends on SIGTERM.
TEST(SessionService, NoPortIsALineDownWithItsReason) {
    // The process id keeps the name apart from other runs. The directory is never created, so
    // opening fails with ENOENT.
    const std::string missing = "/tmp/krm5830-session-test-" + std::to_string(::getpid()) + "/absent.sock";
    SessionClient session(onPort(missing));
    const auto hello = session.next();
    ASSERT_TRUE(hello);
    // Null because no port was opened; the path that was tried is not reported as one in use.
    EXPECT_EQ((*hello)["port"], nullptr) << hello->dump();
    const auto line = session.next();
    ASSERT_TRUE(line);
    EXPECT_TRUE(contains(*line, {{"event", "line"}, {"up", false}, {"cause", "ENOENT"}})) << line->dump();
    // The request is answered at once in the conversation, not kept until a port appears. -1
    // stands apart from the -4 of an MCU that does not reply.
    const Json reply = session.call({{"id", 1}, {"op", "get"}, {"feature", "gps"}});
    EXPECT_EQ(reply["error"]["code"], -1) << reply.dump();
    // Still trying to open it; a stop signal ends that too.
    session.process().signal(SIGTERM);
    // The input is still open, so only the signal can end the session. Status 0 means it was
    // handled; dying from SIGTERM (15) would give 143.
    const RunResult end = session.process().wait();
    EXPECT_EQ(end.status, 0) << describe(end);
}

}  // namespace
}  // namespace krm5830ctl::testing
