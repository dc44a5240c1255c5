// SPDX-License-Identifier: MIT
// set, load-defaults and save, each read back with get.
#include <ctime>

#include "ctl_fixture.h"

namespace krm5830ctl::testing {
namespace {

// Each case is a round trip through the program: EverySetReadsBack resets the simulator, runs set
// with the case's arguments, reads the feature back with get and compares the two. The tests after
// it cover what such a table cannot show: the MCU clock that a wake-up time also sets, the text
// form shared by get and set, and load-defaults and save. In all of them ctl runs the program,
// while control and simValue reach the simulator behind it.
struct SetCase {
    // Must not be empty: the failure messages use the first and last word.
    std::vector<std::string> args;  // after "set"
    // Differs from the first word of args when a case sets one member directly: led2 is read back
    // through led, bt3 through bluetooth.
    std::string feature;            // read back with get FEATURE --json
    // Compared as a whole, so a case also lists the fields it leaves alone, with their factory
    // values.
    Json expected;                  // the feature's value, or the fields named in it
};

// Each case starts from the simulator's factory state (led1 green, led2-4 off,
// delay off-time 1min / on-time 10s, watchdog off 60 s, GPS on, all WWAN on).
const std::vector<SetCase> kSets = {
    {{"watchdog", "--enable", "--timeout", "30"}, "watchdog", {{"enabled", true}, {"timeout_s", 30}}},
    {{"watchdog", "on", "45s"}, "watchdog", {{"enabled", true}, {"timeout_s", 45}}},
    {{"watchdog", "--disable"}, "watchdog", {{"enabled", false}, {"timeout_s", 60}}},
    {{"led", "led1=off", "led2=orange", "led3=on", "led4=1"},
     "led",
     {{"led1", "off"}, {"led2", "orange"}, {"led3", true}, {"led4", true}}},
    {{"led2", "green"}, "led", {{"led1", "green"}, {"led2", "green"}, {"led3", false}, {"led4", false}}},
    {{"sim", "wwan2=2"}, "sim", {{"wwan1", 1}, {"wwan2", 2}, {"wwan3", 1}, {"wwan4", 1}}},
    {{"sim", "--wwan4", "sim2", "wwan1=2"}, "sim", {{"wwan1", 2}, {"wwan2", 1}, {"wwan3", 1}, {"wwan4", 2}}},
    {{"startup-shutdown", "12.0/11.0"}, "startup-shutdown", "12.0/11.0"},
    {{"startup-shutdown", "25.0V/23.0V"}, "startup-shutdown", "12.5/11.5"},
    {{"startup-shutdown", "2"}, "startup-shutdown", "12.5/11.0"},
    {{"delay", "--off-delay", "off", "--off-time", "5min", "on-time=1 Hour", "on-delay=on"},
     "delay",
     {{"off_delay", false}, {"off_time", "5min"}, {"on_delay", true}, {"on_time", "1h"}}},
    {{"delay", "off-time=18h"}, "delay", {{"off_delay", true}, {"off_time", "18h"}, {"on_delay", true}, {"on_time", "10s"}}},
    {{"rtc-wakeup", "06:30:00", "on"}, "rtc-wakeup", {{"enabled", true}, {"time", "06:30:00"}}},
    {{"rtc-wakeup", "--time", "23:59"}, "rtc-wakeup", {{"enabled", false}, {"time", "23:59:00"}}},
    {{"wwan", "wwan3-wakeup=on", "wwan4=off"},
     "wwan",
     {{"wwan1", true}, {"wwan2", true}, {"wwan3", true}, {"wwan3_wakeup", true}, {"wwan4", false}}},
    {{"wwan1", "disable"}, "wwan", {{"wwan1", false}, {"wwan2", true}, {"wwan3", true}, {"wwan3_wakeup", false}, {"wwan4", true}}},
    {{"wifi", "wifi2=on", "extra1=off"},
     "wifi",
     {{"wifi1", true}, {"wifi2", true}, {"wifi3", false}, {"extra1", false}, {"extra2", true}, {"extra3", true}}},
    {{"bt3", "on"}, "bluetooth", {{"bt1", true}, {"bt2", false}, {"bt3", true}}},
    {{"gps", "off"}, "gps", false},
    {{"usb", "usb3=off"}, "usb", {{"usb1", true}, {"usb2", true}, {"usb3", false}, {"usb4", true}}},
    {{"gpo", "gpo1=high", "--gpo4", "1"}, "gpo", {{"gpo1", "high"}, {"gpo2", "low"}, {"gpo3", "low"}, {"gpo4", "high"}}},
    {{"gpo3", "high"}, "gpo", {{"gpo1", "low"}, {"gpo2", "low"}, {"gpo3", "high"}, {"gpo4", "low"}}},
    {{"wake-on-lan", "enable"}, "wake-on-lan", true},
    {{"external-12v", "off"}, "external-12v", false},
};

TEST_F(CtlTest, EverySetReadsBack) {
    for (const auto& c : kSets) {
        // Without a reset for each case, settings would leak into the next one: "watchdog
        // --disable" expects the factory 60 s, but the case before it sets 45 s.
        control("reset");
        std::vector<std::string> args = {"set"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult set = ctl(args);
        // A failed set ends the whole test, as reading back would then say nothing about the case.
        ASSERT_EQ(set.status, 0) << c.args.front() << ": " << describe(set);
        EXPECT_EQ(set.out, "");

        Json doc = parse(ctl({"get", c.feature, "--json"}));
        // With exactly two members, erasing schema leaves the feature as the first one. Its value
        // can then be taken without knowing its JSON key, which may be spelled differently from
        // the argument (flash-status becomes flash_status).
        ASSERT_EQ(doc.size(), 2u) << doc.dump();  // schema and the feature
        doc.erase("schema");
        EXPECT_EQ(doc.begin().value(), c.expected) << "set " << c.args.front() << " " << c.args.back();
    }
}

// Like the utility, setting the wake-up time first sets the MCU's clock to the host's local time.
TEST_F(CtlTest, WakeupTimeSetsTheMcuClockToLocalTime) {
    ASSERT_EQ(ctl({"set", "rtc-wakeup", "07:15:00"}).status, 0);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Both clocks are compared as seconds since midnight: 14:07:09 is 50400 + 420 + 9 = 50829.
    const long host = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    const long mcu = simValue("rtc_h") * 3600 + simValue("rtc_m") * 60 + simValue("rtc_s");
    const long apart = std::labs(host - mcu);
    // The shorter way round the day counts, so midnight between the two readings does no harm: 5
    // and 86398 are 86393 apart, which gives 86400 - 86393 = 7 seconds.
    EXPECT_LE(std::min(apart, 86400 - apart), 120) << "host " << host << " mcu " << mcu;
}

TEST_F(CtlTest, GetPrintsWhatSetAccepts) {
    // 0x16 is binary 01 0110: led1 is 2 (green) in bits 0-1, led2 is 1 (orange) in bits 2-3, led3
    // is bit 4 (on) and led4 is bit 5 (off).
    control("set led_byte 0x16");
    const RunResult get = ctl({"get", "led"});
    ASSERT_EQ(get.status, 0) << describe(get);
    EXPECT_EQ(get.out, "led1=green\nled2=orange\nled3=on\nled4=off\n");
    EXPECT_EQ(ctl({"get", "led2"}).out, "orange\n");

    // Clears the byte set above, so that 0x16 at the end can only come from the set command.
    control("reset");
    std::vector<std::string> args = {"set", "led"};
    // These are the lines get printed above, passed unchanged as arguments; keep both lists the
    // same.
    for (const char* line : {"led1=green", "led2=orange", "led3=on", "led4=off"}) args.push_back(line);
    ASSERT_EQ(ctl(args).status, 0);
    // Checks the raw byte instead of using get, so that matching mistakes in encoding and decoding
    // cannot cancel out.
    EXPECT_EQ(simValue("led_byte"), 0x16);
}

TEST_F(CtlTest, LoadDefaultsAndSave) {
    // GPS is on in the factory state, so it has to be off first for the later check to prove
    // anything.
    ASSERT_EQ(ctl({"set", "gps", "off"}).status, 0);
    const RunResult defaults = ctl({"load-defaults"});
    ASSERT_EQ(defaults.status, 0) << describe(defaults);
    EXPECT_EQ(parse(ctl({"get", "gps", "--json"}))["gps"], true);

    ASSERT_EQ(ctl({"set", "gps", "off"}).status, 0);
    const RunResult save = ctl({"save"});
    ASSERT_EQ(save.status, 0) << describe(save);
    EXPECT_EQ(parse(ctl({"get", "flash-status", "--json"}))["flash_status"], 1);
}

}  // namespace
}  // namespace krm5830ctl::testing
