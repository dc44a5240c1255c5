// SPDX-License-Identifier: MIT
// The shared library against the simulator running as a real process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "krm5830.h"
#include "eventually.h"
#include "process_census.h"
#include "sim_process.h"

using krm5830::testing::eventually;
using krm5830::testing::ProcessCensus;
using krm5830::testing::SimProcess;
using namespace std::chrono_literals;

namespace {

// Drives the library's public calls against a simulator process and checks both ends: what the
// library returns, and what the simulator holds when asked over its own command channel. The
// fixture gives each of its tests a new process, so no MCU state passes between them, and
// Disconnect runs while that process is still there. The port name travels through KRM5830_PORT,
// set before Connect. Tests that restart the device or choose its link name do without the fixture
// and manage the processes themselves.
struct WithSimulator : testing::Test {
    SimProcess sim;
    void SetUp() override {
        setenv("KRM5830_PORT", sim.linkPath().c_str(), 1);
        ASSERT_EQ(Connect(), KRM5830_OK);
    }
    void TearDown() override { Disconnect(); }
    // A reply reads like "OK 200", so the number starts at index 3; a reply without one makes stoi
    // throw, which fails the test.
    int raw(const std::string& name) { return std::stoi(sim.command("get " + name).substr(3)); }
    // The ASSERT leaves only this helper: after a refused command the test is marked failed but
    // goes on. The value travels in decimal, so 0xC8 is sent as 200.
    void setRaw(const std::string& name, int value) {
        ASSERT_EQ(sim.command("set " + name + " " + std::to_string(value)).substr(0, 2), "OK");
    }
};

// A setting: the set call, the raw byte the MCU then holds, and the query
// that must give the same values back.
struct RoundTrip {
    const char* name;
    std::function<int()> set;
    const char* rawName;
    int rawValue;
    std::function<int(std::vector<int>&)> get;
    // Its length is the number of outputs the query fills; the test cuts off the rest before
    // comparing.
    std::vector<int> expected;
};

// The entries run in this order against one simulator. "watchdog enable" expects the timeout still
// at 60, so it must come before the entry that sets 200, which in turn expects the watchdog off
// again. A query need not follow the setter's argument order: the delay timers are set as 2, 1, 6,
// 0 and read as 2, 6, 1, 0, with 0x72 = 2 + (6 << 3) + (1 << 6).
std::vector<RoundTrip> roundTrips() {
    return {
        {"delay timers", [] { return SetDelayTimeOption(2, 1, 6, 0); }, "delay_byte", 0x72,
         [](auto& o) { return GetDelayTimeOption(&o[0], &o[1], &o[2], &o[3]); }, {2, 6, 1, 0}},
        {"startup/shutdown", [] { return SetStartupShutdownOption(3); }, "startup_option", 3,
         [](auto& o) { return GetStartupShutdownOption(&o[0]); }, {3}},
        {"wake-up time", [] { return SetAlarmTimer(6, 30, 15); }, "alarm_m", 30,
         [](auto& o) { return GetAlarmTimer(&o[0], &o[1], &o[2]); }, {6, 30, 15}},
        {"RTC wake-up", [] { return SetRTCControl(1); }, "rtc_enable", 1, [](auto& o) { return GetRTCStatus(&o[0]); }, {1}},
        {"watchdog enable", [] { return SetWatchdogControl(1); }, "watchdog_enable", 1,
         [](auto& o) { return GetWatchdogConfig(&o[0], &o[1]); }, {1, 60}},
        {"watchdog timeout", [] { return SetWatchdogTimer(200); }, "watchdog_timeout", 200,
         [](auto& o) { return GetWatchdogConfig(&o[0], &o[1]); }, {0, 200}},
        {"WWAN", [] { return SetWWANControl(0, 1, 0, 1, 1); }, "wwan_byte", 0x98,
         [](auto& o) { return GetWWANStatus(&o[0], &o[1], &o[2], &o[3], &o[4]); }, {0, 1, 0, 1, 1}},
        {"WiFi", [] { return SetWiFiControl(0, 1, 0, 1, 1, 1); }, "wifi_byte", 0x3A,
         [](auto& o) { return GetWiFiStatus(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5]); }, {0, 1, 0, 1, 1, 1}},
        {"Bluetooth", [] { return SetBTControl(0, 1, 1); }, "bt_byte", 0x06, [](auto& o) { return GetBTStatus(&o[0], &o[1], &o[2]); }, {0, 1, 1}},
        {"GPS", [] { return SetGPSControl(0); }, "gps_byte", 0, [](auto& o) { return GetGPSStatus(&o[0]); }, {0}},
        {"USB", [] { return SetUSBControl(1, 0, 0, 1); }, "usb_byte", 0x09,
         [](auto& o) { return GetUSBStatus(&o[0], &o[1], &o[2], &o[3]); }, {1, 0, 0, 1}},
        {"SIM", [] { return SetSIMCardSelect(1, 0, 1, 1); }, "sim_byte", 0x0D,
         [](auto& o) { return GetSIMCardStatus(&o[0], &o[1], &o[2], &o[3]); }, {1, 0, 1, 1}},
        {"GPO", [] { return SetGPOControl(1, 1, 0, 1); }, "gpo_byte", 0x0B,
         [](auto& o) { return GetGPOStatus(&o[0], &o[1], &o[2], &o[3]); }, {1, 1, 0, 1}},
        {"LEDs", [] { return SetProgramLEDControl(1, 2, 0, 1); }, "led_byte", 0x29,
         [](auto& o) { return GetProgramLEDStatus(&o[0], &o[1], &o[2], &o[3]); }, {1, 2, 0, 1}},
        {"wake-on-LAN", [] { return SetWakeOnLanControl(1); }, "wol_byte", 1, [](auto& o) { return GetWakeOnLanStatus(&o[0]); }, {1}},
        {"external 12 V", [] { return SetExternal12VControl(0); }, "ext12v_byte", 0, [](auto& o) { return GetExternal12VStatus(&o[0]); }, {0}},
    };
}

// Atomic because the tests poll it while the callback stores into it from outside their own flow.
// -1 means no alarm yet, a value no unsigned char can give.
std::atomic<int> lastAlarm{-1};
void onAlarm(unsigned char v) { lastAlarm = v; }

// Requests succeed again, and an alarm sent now reaches the callback.
void expectLinkWorks(SimProcess& sim) {
    int v = -1;
    // Proven first, with retries: the alarm below is sent only once and would not be repeated for
    // a line still being reopened.
    EXPECT_TRUE(eventually([&] { return GetMCUVersion(&v) == KRM5830_OK; }));
    // Cleared before the callback is registered, so that an alarm from an earlier check cannot
    // pass for this one.
    lastAlarm = -1;
    RegisterSystemAlarmCallBackFunction(&onAlarm);
    ASSERT_EQ(sim.command("alarm 9").substr(0, 2), "OK");
    EXPECT_TRUE(eventually([] { return lastAlarm == 9; }));
    RegisterSystemAlarmCallBackFunction(nullptr);
}

std::string tempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/krm5830-heal-XXXXXX";
    // Empty on failure; callers assert on that before building a path from it.
    if (mkdtemp(dir) == nullptr) return {};
    return dir;
}

}  // namespace

TEST_F(WithSimulator, QueriesReportTheMcuState) {
    setRaw("mcu_version", 0xC8);
    setRaw("voltage_raw", 241);
    setRaw("slot_mode_byte", 0x08);
    setRaw("gpi_byte", 0x05);
    int v = -1, a = -1, b = -1, c = -1, d = -1;
    // The plain 1 in these checks is the same result as KRM5830_OK.
    ASSERT_EQ(GetMCUVersion(&v), 1);
    EXPECT_EQ(v, 200);
    ASSERT_EQ(GetSupplyVoltage(&v), 1);
    // The raw reading counts in hundreds: 241 comes back as 24100.
    EXPECT_EQ(v, 24100);
    ASSERT_EQ(GetPCIESlotMode(&a, &b), 1);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(GetGPIStatus(&a, &b, &c, &d), 1);
    // Lowest bit first: 0x05 is binary 0101, so the outputs are 1, 0, 1, 0.
    EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{1, 0, 1, 0}));
    ASSERT_EQ(GetPowerType(&v), 1);
    EXPECT_EQ(v, raw("power_type"));
}

TEST_F(WithSimulator, EverySettingReadsBackAsSet) {
    for (const auto& t : roundTrips()) {
        ASSERT_EQ(t.set(), 1) << t.name;
        // Asks the simulator directly: a setter and a query that were wrong in the same way would
        // still agree with each other.
        EXPECT_EQ(raw(t.rawName), t.rawValue) << t.name;
        // Six is the most outputs a query here takes (WiFi); slots a query leaves alone keep -1.
        std::vector<int> outs(6, -1);
        ASSERT_EQ(t.get(outs), 1) << t.name;
        outs.resize(t.expected.size());
        EXPECT_EQ(outs, t.expected) << t.name;
        // Off again, because the "watchdog timeout" entry that follows expects 0 for the enable
        // flag.
        if (std::string(t.name) == "watchdog enable") {
            ASSERT_EQ(SetWatchdogControl(0), 1);
        }
    }
}

TEST_F(WithSimulator, LoadDefaultAndSave) {
    // Something other than the default 0, so that the final check shows SetLoadDefault changed it.
    ASSERT_EQ(SetStartupShutdownOption(2), 1);
    ASSERT_EQ(SetLoadDefault(), 1);
    int option = -1;
    ASSERT_EQ(GetStartupShutdownOption(&option), 1);
    EXPECT_EQ(option, 0);
}

TEST(WithSimulatorState, SavedSettingsSurviveARestart) {
    char dir[] = "/tmp/krm5830-state-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string state = std::string(dir) + "/mcu.state";
    int option = -1, flash = -1;
    {
        // The inner scope ends this process before the second one starts, so the setting can reach
        // the second only through the state file.
        SimProcess sim({"--state", state});
        setenv("KRM5830_PORT", sim.linkPath().c_str(), 1);
        ASSERT_EQ(Connect(), KRM5830_OK);
        ASSERT_EQ(SetStartupShutdownOption(2), 1);
        EXPECT_EQ(SetFlashUpdate(), 1);
        EXPECT_EQ(GetFlashStatus(&flash), 1);
        Disconnect();
    }
    SimProcess again({"--state", state});
    // The second process has a link of its own, so the variable is set again before Connect.
    setenv("KRM5830_PORT", again.linkPath().c_str(), 1);
    ASSERT_EQ(Connect(), KRM5830_OK);
    EXPECT_EQ(GetStartupShutdownOption(&option), 1);
    EXPECT_EQ(option, 2);
    Disconnect();
    // The file goes first: rmdir removes only an empty directory.
    std::remove(state.c_str());
    rmdir(dir);
}

TEST_F(WithSimulator, GsensorRegistersRoundTrip) {
    const unsigned char values[] = {0x08, 0xF1};  // escaped on the wire
    ASSERT_EQ(SetGsensorData(45, values, 2), 1);
    unsigned char back[2] = {};
    ASSERT_EQ(GetGsensorData(45, back, 2), 1);
    EXPECT_EQ(back[0], 0x08);
    EXPECT_EQ(back[1], 0xF1);
    unsigned char id = 0;
    ASSERT_EQ(GetGsensorData(0, &id, 1), 1);
    EXPECT_EQ(id, raw("gsensor 0"));
    unsigned char block[29];
    // Registers 29 to 57, the last one the map has; the write below covers 57 and 58 and so runs
    // one past it.
    EXPECT_EQ(GetGsensorData(29, block, 29), 1);
    EXPECT_EQ(SetGsensorData(57, values, 2), 0);  // a run past the map: refused by the MCU
}

TEST_F(WithSimulator, FaultsGiveTheirResultCodes) {
    int v = -1;
    const struct {
        const char* fault;
        int result;
    } cases[] = {
        {"fault noreply", KRM5830_E_TIMEOUT}, {"fault badcrc", KRM5830_E_TIMEOUT}, {"fault badcount", 0},
        {"fault noise", KRM5830_OK},          {"fault duplicate", KRM5830_OK},   {"fault delay 200", KRM5830_OK},
    };
    // Nothing is reset between cases: a fault must not outlast the request it was meant for. A
    // reply with a bad checksum counts as no reply, while noise, a doubled reply and a 200 ms
    // delay must not disturb the result.
    for (const auto& c : cases) {
        ASSERT_EQ(sim.command(c.fault).substr(0, 2), "OK") << c.fault;
        EXPECT_EQ(GetMCUVersion(&v), c.result) << c.fault;
    }
    ASSERT_EQ(sim.command("fault ack 2").substr(0, 2), "OK");
    // The acknowledgement code 2 comes back to the caller as it is, neither success nor one of the
    // library's own errors.
    EXPECT_EQ(SetGPSControl(1), 2);
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_OK);  // nothing left behind
}

TEST_F(WithSimulator, AlarmsAndHangUp) {
    lastAlarm = -1;
    RegisterSystemAlarmCallBackFunction(&onAlarm);
    ASSERT_EQ(sim.command("alarm 6").substr(0, 2), "OK");
    // Waits at most 300 x 10 ms, about 3 s, and stops at the first alarm.
    for (int i = 0; i < 300 && lastAlarm == -1; ++i) std::this_thread::sleep_for(10ms);
    RegisterSystemAlarmCallBackFunction(nullptr);
    EXPECT_EQ(lastAlarm, 6);

    ASSERT_EQ(sim.command("fault hangup").substr(0, 2), "OK");
    int v = -1;
    const int rc = GetMCUVersion(&v);
    EXPECT_TRUE(rc == KRM5830_E_WRITE || rc == KRM5830_E_TIMEOUT) << rc;
    ASSERT_EQ(Connect(), KRM5830_OK);  // the link now points at the new line
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_OK);
}

// A device that hangs up is reopened by its name, without Disconnect/Connect:
// the simulator's hang-up repoints its link at a new line.
TEST_F(WithSimulator, HungUpLineHealsByItself) {
    expectLinkWorks(sim);
    ASSERT_EQ(sim.command("fault hangup").substr(0, 2), "OK");
    int v = -1;
    const int rc = GetMCUVersion(&v);
    // The request races the reopening: it fails while the line is down and succeeds if the new one
    // is already open.
    EXPECT_TRUE(rc == KRM5830_E_WRITE || rc == KRM5830_OK) << rc;
    expectLinkWorks(sim);
}

// The simulator goes away and a new one starts on the same link name: while
// the line is missing requests fail at once with -2, then work again.
TEST(Healing, LineComesBackUnderTheSameName) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    // A name chosen here, so that both processes can appear under it and the variable need not
    // change.
    const std::string link = dir + "/mcu";
    setenv("KRM5830_PORT", link.c_str(), 1);
    {
        SimProcess first({"--link", link});
        ASSERT_EQ(Connect(), KRM5830_OK);
        expectLinkWorks(first);
    }
    int v = -1;
    // Repeated, since a failed request must not change how the next one fails.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_WRITE);
    EXPECT_EQ(SetGPSControl(1), KRM5830_E_WRITE);
    EXPECT_EQ(SetGPSControl(7), KRM5830_E_RANGE);  // argument checks still come first
    {
        SimProcess second({"--link", link});
        // No Connect before this: the library has to find the new line by itself.
        expectLinkWorks(second);
        Disconnect();
    }
    rmdir(dir.c_str());
}

// Disconnect ends the retries: no thread or descriptor is left, nothing is
// reopened later.
TEST(Healing, DisconnectStopsTheRetries) {
    const std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    const std::string link = dir + "/mcu";
    setenv("KRM5830_PORT", link.c_str(), 1);
    // Taken before the first simulator starts and again after it has ended, so that its own
    // descriptors count on neither side.
    const ProcessCensus before = ProcessCensus::take();
    {
        SimProcess first({"--link", link});
        ASSERT_EQ(Connect(), KRM5830_OK);
    }
    int v = -1;
    // The result tells the two states apart: KRM5830_E_WRITE while a lost line is still being
    // retried, KRM5830_E_PORT once Disconnect has given it up.
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_WRITE);
    std::this_thread::sleep_for(400ms);  // a few tries
    Disconnect();
    const ProcessCensus after = ProcessCensus::take();
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_PORT);
    // The device returns under the old name, so a retry that had survived Disconnect would now
    // find it.
    SimProcess second({"--link", link});
    std::this_thread::sleep_for(2500ms);  // longer than the longest wait between tries
    EXPECT_EQ(GetMCUVersion(&v), KRM5830_E_PORT);
    // The same seen from the other end: the new simulator has received no frame at all.
    EXPECT_EQ(second.command("frames"), "OK 0");
    rmdir(dir.c_str());
}
