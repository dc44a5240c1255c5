// SPDX-License-Identifier: MIT
// status in text and JSON: every feature decoded from the MCU's raw values.
#include <algorithm>

#include "ctl_fixture.h"

namespace krm5830ctl::testing {
namespace {

// Raw MCU values and what the JSON document must show for them.
struct Decoding {
    // Sent to the simulator one by one. All cases are loaded before a single status run, so two
    // cases must not set the same value differently.
    std::vector<std::string> control;
    // A JSON pointer to a top-level member of the status document.
    std::string pointer;
    Json expected;
};

// One entry for each feature, since both tests below take the number of features from the size of
// this table. Where each member has one bit, the first is bit 0: wifi_byte 0x2A has bits 1, 3 and
// 5 set, which gives wifi2, extra1 and extra3. In gpi_byte 0xF5 only the low four bits show in the
// result.
const std::vector<Decoding> kDecodings = {
    {{"set mcu_version 7", "set hw_version 0", "set dtp_version 5", "set bl_version 2"},
     "/versions",
     {{"bios", nullptr}, {"library", "1.0"}, {"mcu", 7}, {"pcb", "A"}, {"dtp", 5}, {"bootloader", 2}}},
    {{"set ignition 0"}, "/ignition", false},
    {{"set voltage_raw 123"}, "/supply_voltage_mv", 12300},
    {{"set power_type 2"}, "/power_type", "24V"},
    {{"set startup_option 2"}, "/startup_shutdown", "12.5/11.0"},
    {{"set delay_byte 0xD1"},
     "/delay_timer",
     {{"off_delay", true}, {"off_time", "1min"}, {"on_delay", true}, {"on_time", "1min"}}},
    {{"set rtc_enable 1", "set alarm_h 6", "set alarm_m 30", "set alarm_s 5"},
     "/rtc_wakeup",
     {{"enabled", true}, {"time", "06:30:05"}}},
    {{"set watchdog_enable 1", "set watchdog_timeout 200"}, "/watchdog", {{"enabled", true}, {"timeout_s", 200}}},
    {{"set wwan_byte 0x55"},
     "/wwan",
     {{"wwan1", false}, {"wwan2", false}, {"wwan3", false}, {"wwan3_wakeup", true}, {"wwan4", false}}},
    {{"set wifi_byte 0x2A"},
     "/wifi",
     {{"wifi1", false}, {"wifi2", true}, {"wifi3", false}, {"extra1", true}, {"extra2", false}, {"extra3", true}}},
    {{"set bt_byte 0x05"}, "/bluetooth", {{"bt1", true}, {"bt2", false}, {"bt3", true}}},
    {{"set gps_byte 2"}, "/gps", 2},  // a code outside the known values appears as the integer
    {{"set usb_byte 0x09"}, "/usb", {{"usb1", true}, {"usb2", false}, {"usb3", false}, {"usb4", true}}},
    {{"set sim_byte 0x0A"}, "/sim", {{"wwan1", 1}, {"wwan2", 2}, {"wwan3", 1}, {"wwan4", 2}}},
    {{"set slot_mode_byte 0x08"}, "/pcie_slot_mode", {{"cn5", "wwan"}, {"cn23", "wifi-bt"}}},
    {{"set gpo_byte 0x0D"}, "/gpo", {{"gpo1", "high"}, {"gpo2", "low"}, {"gpo3", "high"}, {"gpo4", "high"}}},
    {{"set gpi_byte 0xF5"}, "/gpi", {{"gpi1", "high"}, {"gpi2", "low"}, {"gpi3", "high"}, {"gpi4", "low"}}},
    {{"set led_byte 0x3E"}, "/leds", {{"led1", "green"}, {"led2", 3}, {"led3", true}, {"led4", true}}},
    {{"set wol_byte 1"}, "/wake_on_lan", true},
    {{"set ext12v_byte 0"}, "/external_12v", false},
    {{"set flash_status 1"}, "/flash_status", 1},
};

// Loads every case first and runs status once, so the document is checked with all features away
// from each other's influence in one reading.
TEST_F(CtlTest, StatusJsonShowsEveryFeatureDecoded) {
    for (const auto& d : kDecodings)
        for (const auto& line : d.control) control(line);

    const RunResult r = ctl({"status", "--json"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["schema"], 1);
    // The errors member appears when a feature could not be read, as in the malformed-reply test
    // below.
    EXPECT_FALSE(doc.contains("errors"));
    for (const auto& d : kDecodings) {
        // A copy, because the table is const and the versions case needs its bios field filled in.
        Json expected = d.expected;
        if (d.pointer == "/versions") expected["bios"] = doc["/versions/bios"_json_pointer];  // the host's, not the MCU's
        EXPECT_EQ(doc[Json::json_pointer(d.pointer)], expected) << d.pointer;
    }
    // The extra one is schema. A feature added to status without a case in the table fails here.
    EXPECT_EQ(doc.size(), kDecodings.size() + 1) << "a feature without a decoding case:\n" << doc.dump(2);
}

TEST_F(CtlTest, StatusTextIsOneLinePerFeature) {
    // The raw value counts tenths of a volt, so 124 is printed as 12.4 V.
    control("set voltage_raw 124");
    control("set led_byte 0x16");
    control("set watchdog_enable 1");
    control("set watchdog_timeout 30");
    const RunResult r = ctl({"status"});
    ASSERT_EQ(r.status, 0) << describe(r);
    // Labels are padded to 16 columns. The newline added to each search text also proves that
    // nothing follows the last value.
    for (const char* line : {"Supply voltage  12.4 V", "LEDs            led1=green  led2=orange  led3=on  led4=off",
                             "Watchdog        enable=on  timeout=30s", "Ignition        on"})
        EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << r.out;
    // Text output has no schema line, so the count equals the table size without the extra one of
    // the JSON test.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(kDecodings.size()));
}

// A feature the MCU answers badly is reported and left out; the rest is still read.
TEST_F(CtlTest, StatusGoesOnPastOneMalformedReply) {
    // The test relies on the single bad reply hitting GetMCUVersion, which is why versions is the
    // feature checked below.
    control("fault badcount 1");
    const RunResult r = ctl({"status", "--json"});
    // The exit status reports the failure even though a complete JSON document is still printed.
    EXPECT_EQ(r.status, 5) << describe(r);
    const Json doc = Json::parse(r.out);
    // The failed feature keeps its key with a null value, and the reason stands under the same key
    // in errors.
    EXPECT_TRUE(doc["versions"].is_null());
    EXPECT_NE(doc["errors"]["versions"].get<std::string>().find("wrong length"), std::string::npos);
    EXPECT_EQ(doc["external_12v"], true);
    // The failure also goes to standard error, prefixed with the feature's name, even with --json.
    EXPECT_NE(r.err.find("versions: the MCU's reply to GetMCUVersion had the wrong length"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace krm5830ctl::testing
