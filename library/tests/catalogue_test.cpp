// SPDX-License-Identifier: MIT
// Every request export over a real pseudo-terminal: the exact request bytes,
// the decoding of replies, the argument checks and their order.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "linked_fixture.h"

using namespace krm5830::test;

namespace {

using Outs = std::array<int, 6>;
using Query = std::function<int(Outs&)>;

// Runs the request exports from tables of cases and compares the bytes on the wire, the return
// values and the decoded outputs. Query, set and refused-argument cases live in separate tables,
// which the connected tests walk with a scripted peer. `exchange` runs a call, gives it the
// prepared reply and hands back the request that was sent. The same tables are walked again
// without a connection, where the port error must come before any other check. G-sensor reads have
// their own test because they fill a caller's buffer.
struct QueryCase {
    const char* name;
    Query call;
    Bytes request;
    Bytes reply;
    // Expected values for the first slots of `Outs`. Its size is the number of outputs the call
    // has, and later slots are not compared.
    std::vector<int> outputs;
};

// Builds a reply with first field 0 and kind 2. The PCIe slot query uses first field 5 and so
// calls `frame` directly.
Bytes q(uint8_t command, Bytes data) { return frame(0, 2, command, std::move(data)); }

// Most flag replies are read from bit 0 upwards: Wi-Fi 0x29 is binary 101001 and gives 1, 0, 0, 1,
// 0, 1. Higher bits are ignored, so USB 0xF6 gives 0, 1, 1, 0. The PCIe slot reply uses bits 0 and
// 3 instead: 0x09 gives 1, 1 and 0x08 gives 0, 1. For the watchdog only the top bit of the first
// byte counts, so 0xFF reads as 1 and 0x7F as 0, and the second byte is the number as it stands.
const std::vector<QueryCase>& queryCases() {
    // Wider fields: the voltage is sent low byte first in units of 100, so 2C 01 is 300 and yields
    // 30000. The LED byte holds two 2-bit fields and then two single bits, so 0x3F gives 3, 3, 1,
    // 1. The delay byte 0xD1 holds 1 in bits 0 to 2, 2 in bits 3 to 5, and two set flags on top;
    // the query returns both codes first and the flags after them.
    static const std::vector<QueryCase> cases = {
        {"GetMCUVersion", [](Outs& o) { return GetMCUVersion(&o[0]); }, {0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2},
         {0xF1, 0x00, 0x02, 0x01, 0x05, 0x32, 0xF2}, {5}},
        {"GetMCUVersion 0xC8", [](Outs& o) { return GetMCUVersion(&o[0]); }, {0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2}, q(1, {0xC8}), {200}},
        {"GetHWVersion", [](Outs& o) { return GetHWVersion(&o[0]); }, {0xF1, 0x00, 0x02, 0x02, 0x42, 0xF2}, q(2, {1}), {1}},
        {"GetDTPVersion", [](Outs& o) { return GetDTPVersion(&o[0]); }, {0xF1, 0x00, 0x02, 0x03, 0x18, 0xF2}, q(3, {0x21}), {0x21}},
        {"GetBLVersion", [](Outs& o) { return GetBLVersion(&o[0]); }, {0xF1, 0x00, 0x02, 0x04, 0xC4, 0xF2}, q(4, {0xF3}), {0xF3}},
        {"GetIgnitionStatus", [](Outs& o) { return GetIgnitionStatus(&o[0]); }, {0xF1, 0x00, 0x02, 0x0A, 0x26, 0xF2}, q(10, {7}), {7}},
        {"GetSupplyVoltage", [](Outs& o) { return GetSupplyVoltage(&o[0]); }, {0xF1, 0x00, 0x02, 0x0B, 0x7C, 0xF2},
         {0xF1, 0x00, 0x02, 0x0B, 0x2C, 0x01, 0xDC, 0xF2}, {30000}},
        {"GetSupplyVoltage FFFF", [](Outs& o) { return GetSupplyVoltage(&o[0]); }, {0xF1, 0x00, 0x02, 0x0B, 0x7C, 0xF2}, q(11, {0xFF, 0xFF}), {6553500}},
        {"GetPowerType", [](Outs& o) { return GetPowerType(&o[0]); }, {0xF1, 0x00, 0x02, 0x10, 0x3E, 0xF2}, q(16, {3}), {3}},
        {"GetDelayTimeOption", [](Outs& o) { return GetDelayTimeOption(&o[0], &o[1], &o[2], &o[3]); },
         {0xF1, 0x00, 0x02, 0x11, 0x64, 0xF2}, q(17, {0xD1}), {1, 2, 1, 1}},
        {"GetStartupShutdownOption", [](Outs& o) { return GetStartupShutdownOption(&o[0]); }, {0xF1, 0x00, 0x02, 0x12, 0x8A, 0xF2}, q(18, {2}), {2}},
        {"GetAlarmTimer", [](Outs& o) { return GetAlarmTimer(&o[0], &o[1], &o[2]); }, {0xF1, 0x00, 0x02, 0x13, 0xD0, 0xF2},
         {0xF1, 0x00, 0x02, 0x13, 0x06, 0x1E, 0x00, 0xB0, 0xF2}, {6, 30, 0}},
        {"GetRTCStatus", [](Outs& o) { return GetRTCStatus(&o[0]); }, {0xF1, 0x00, 0x02, 0x1B, 0xB4, 0xF2}, q(27, {1}), {1}},
        {"GetWatchdogConfig", [](Outs& o) { return GetWatchdogConfig(&o[0], &o[1]); }, {0xF1, 0x00, 0x02, 0x1C, 0x68, 0xF2},
         {0xF1, 0x00, 0x02, 0x1C, 0x80, 0x3C, 0xDE, 0xF2}, {1, 60}},
        {"GetWatchdogConfig FF", [](Outs& o) { return GetWatchdogConfig(&o[0], &o[1]); }, {0xF1, 0x00, 0x02, 0x1C, 0x68, 0xF2}, q(28, {0xFF, 3}), {1, 3}},
        {"GetWatchdogConfig 7F", [](Outs& o) { return GetWatchdogConfig(&o[0], &o[1]); }, {0xF1, 0x00, 0x02, 0x1C, 0x68, 0xF2}, q(28, {0x7F, 255}), {0, 255}},
        {"GetFlashStatus", [](Outs& o) { return GetFlashStatus(&o[0]); }, {0xF1, 0x00, 0x02, 0x20, 0x3C, 0xF2}, q(32, {0x5A}), {0x5A}},
        {"GetWWANStatus", [](Outs& o) { return GetWWANStatus(&o[0], &o[1], &o[2], &o[3], &o[4]); }, {0xF1, 0x00, 0x02, 0x15, 0x56, 0xF2},
         {0xF1, 0x00, 0x02, 0x15, 0xAA, 0x5C, 0xF2}, {1, 1, 1, 0, 1}},
        {"GetWWANStatus 55", [](Outs& o) { return GetWWANStatus(&o[0], &o[1], &o[2], &o[3], &o[4]); }, {0xF1, 0x00, 0x02, 0x15, 0x56, 0xF2},
         q(21, {0x55}), {0, 0, 0, 1, 0}},
        {"GetWiFiStatus", [](Outs& o) { return GetWiFiStatus(&o[0], &o[1], &o[2], &o[3], &o[4], &o[5]); },
         {0xF1, 0x00, 0x02, 0x16, 0xB8, 0xF2}, q(22, {0x29}), {1, 0, 0, 1, 0, 1}},
        {"GetBTStatus", [](Outs& o) { return GetBTStatus(&o[0], &o[1], &o[2]); }, {0xF1, 0x00, 0x02, 0x17, 0xE2, 0xF2}, q(23, {0xFD}), {1, 0, 1}},
        {"GetGPSStatus", [](Outs& o) { return GetGPSStatus(&o[0]); }, {0xF1, 0x00, 0x02, 0x18, 0x5A, 0xF2}, q(24, {2}), {2}},
        {"GetUSBStatus", [](Outs& o) { return GetUSBStatus(&o[0], &o[1], &o[2], &o[3]); }, {0xF1, 0x00, 0x02, 0x19, 0x00, 0xF2},
         q(25, {0xF6}), {0, 1, 1, 0}},
        {"GetSIMCardStatus", [](Outs& o) { return GetSIMCardStatus(&o[0], &o[1], &o[2], &o[3]); },
         {0xF1, 0x00, 0x02, 0x2D, 0x30, 0xF2}, q(45, {0x0A}), {0, 1, 0, 1}},
        {"GetPCIESlotMode", [](Outs& o) { return GetPCIESlotMode(&o[0], &o[1]); }, {0xF1, 0x05, 0x02, 0x31, 0xAA, 0xF2},
         {0xF1, 0x05, 0x02, 0x31, 0x09, 0xE2, 0xF2}, {1, 1}},
        {"GetPCIESlotMode F6", [](Outs& o) { return GetPCIESlotMode(&o[0], &o[1]); }, {0xF1, 0x05, 0x02, 0x31, 0xAA, 0xF2},
         frame(5, 2, 49, {0xF6}), {0, 0}},
        {"GetPCIESlotMode 08", [](Outs& o) { return GetPCIESlotMode(&o[0], &o[1]); }, {0xF1, 0x05, 0x02, 0x31, 0xAA, 0xF2},
         frame(5, 2, 49, {0x08}), {0, 1}},
        {"GetGPOStatus", [](Outs& o) { return GetGPOStatus(&o[0], &o[1], &o[2], &o[3]); }, {0xF1, 0x00, 0x02, 0x2F, 0x84, 0xF2},
         {0xF1, 0x00, 0x02, 0x2F, 0x0D, 0xF8, 0xF2}, {1, 0, 1, 1}},
        {"GetGPIStatus", [](Outs& o) { return GetGPIStatus(&o[0], &o[1], &o[2], &o[3]); }, {0xF1, 0x00, 0x02, 0x30, 0xF4, 0xF2},
         {0xF1, 0x00, 0x02, 0x30, 0x05, 0x50, 0xF2}, {1, 0, 1, 0}},
        {"GetGPIStatus F5", [](Outs& o) { return GetGPIStatus(&o[0], &o[1], &o[2], &o[3]); }, {0xF1, 0x00, 0x02, 0x30, 0xF4, 0xF2},
         q(48, {0xF5}), {1, 0, 1, 0}},
        {"GetProgramLEDStatus", [](Outs& o) { return GetProgramLEDStatus(&o[0], &o[1], &o[2], &o[3]); },
         {0xF1, 0x00, 0x02, 0x33, 0x1A, 0xF2}, q(51, {0x3F}), {3, 3, 1, 1}},
        {"GetWakeOnLanStatus", [](Outs& o) { return GetWakeOnLanStatus(&o[0]); }, {0xF1, 0x00, 0x02, 0x36, 0x72, 0xF2}, q(54, {2}), {2}},
        {"GetExternal12VStatus", [](Outs& o) { return GetExternal12VStatus(&o[0]); }, {0xF1, 0x00, 0x02, 0x37, 0x28, 0xF2}, q(55, {1}), {1}},
    };
    return cases;
}

// `request` is the complete frame as sent, delimiters, escapes and checksum included. No reply is
// stored, since the test builds the acknowledgement from the command byte.
struct SetCase {
    const char* name;
    std::function<int()> call;
    Bytes request;
};

// Keeps the low eight bits of each value.
Bytes b(std::initializer_list<int> v) {
    Bytes out;
    for (int x : v) out.push_back(static_cast<uint8_t>(x));
    return out;
}

// The arguments do not always follow the order of the query's outputs. `SetDelayTimeOption(2, 1,
// 6, 1)` packs 2 into bits 0 to 2, the third argument 6 into bits 3 to 5, and the two flags into
// the top bits. That makes 0xF2, which travels escaped as F0 02.
const std::vector<SetCase>& setCases() {
    // LED arguments 2, 1, 1, 0 pack as 2 + 1 x 4 + 1 x 16 = 0x16. Setting the watchdog control to
    // 1 sends 0x80, the same top bit that the query reads.
    static const std::vector<SetCase> cases = {
        {"SetLoadDefault", [] { return SetLoadDefault(); }, b({0xF1, 0x00, 0x03, 0x08, 0x44, 0xF2})},
        {"SetFlashUpdate", [] { return SetFlashUpdate(); }, b({0xF1, 0x00, 0x03, 0x20, 0x01, 0x48, 0xF2})},
        {"SetRTCTimer", [] { return SetRTCTimer(12, 34, 56); }, b({0xF1, 0x00, 0x03, 0x09, 0x0C, 0x22, 0x38, 0x96, 0xF2})},
        {"SetAlarmTimer", [] { return SetAlarmTimer(6, 30, 0); }, b({0xF1, 0x00, 0x03, 0x13, 0x06, 0x1E, 0x00, 0x1A, 0xF2})},
        {"SetAlarmTimer max", [] { return SetAlarmTimer(23, 59, 59); }, frame(0, 3, 19, {23, 59, 59})},
        {"SetWatchdogControl 1", [] { return SetWatchdogControl(1); }, b({0xF1, 0x00, 0x03, 0x1C, 0x80, 0xE0, 0xF2})},
        {"SetWatchdogControl 0", [] { return SetWatchdogControl(0); }, b({0xF1, 0x00, 0x03, 0x1C, 0x00, 0x26, 0xF2})},
        {"SetWatchdogTimer", [] { return SetWatchdogTimer(10); }, b({0xF1, 0x00, 0x03, 0x1D, 0x0A, 0x20, 0xF2})},
        {"SetWatchdogTimer 3", [] { return SetWatchdogTimer(3); }, frame(0, 3, 29, {3})},
        {"SetWatchdogTimer 255", [] { return SetWatchdogTimer(255); }, frame(0, 3, 29, {255})},
        {"SetDelayTimeOption", [] { return SetDelayTimeOption(2, 1, 6, 1); }, b({0xF1, 0x00, 0x03, 0x11, 0xF0, 0x02, 0xCE, 0xF2})},
        {"SetStartupShutdownOption", [] { return SetStartupShutdownOption(2); }, b({0xF1, 0x00, 0x03, 0x12, 0x02, 0xE4, 0xF2})},
        {"SetRTCControl", [] { return SetRTCControl(1); }, frame(0, 3, 27, {1})},
        {"SetWWANControl", [] { return SetWWANControl(1, 1, 1, 0, 1); }, b({0xF1, 0x00, 0x03, 0x15, 0xAA, 0x1A, 0xF2})},
        {"SetWWANControl wake-up only", [] { return SetWWANControl(0, 0, 0, 1, 0); }, frame(0, 3, 21, {0x10})},
        {"SetWiFiControl", [] { return SetWiFiControl(1, 1, 1, 1, 1, 1); }, b({0xF1, 0x00, 0x03, 0x16, 0x3F, 0x5C, 0xF2})},
        {"SetBTControl", [] { return SetBTControl(1, 0, 1); }, b({0xF1, 0x00, 0x03, 0x17, 0x05, 0x58, 0xF2})},
        {"SetGPSControl", [] { return SetGPSControl(1); }, b({0xF1, 0x00, 0x03, 0x18, 0x01, 0xCA, 0xF2})},
        {"SetUSBControl", [] { return SetUSBControl(1, 1, 1, 1); }, b({0xF1, 0x00, 0x03, 0x19, 0x0F, 0xFE, 0xF2})},
        {"SetSIMCardSelect", [] { return SetSIMCardSelect(0, 1, 0, 1); }, b({0xF1, 0x00, 0x03, 0x2D, 0x0A, 0x94, 0xF2})},
        {"SetGPOControl", [] { return SetGPOControl(1, 0, 1, 1); }, b({0xF1, 0x00, 0x03, 0x2F, 0x0D, 0xBE, 0xF2})},
        {"SetProgramLEDControl", [] { return SetProgramLEDControl(2, 1, 1, 0); }, b({0xF1, 0x00, 0x03, 0x33, 0x16, 0x10, 0xF2})},
        {"SetProgramLEDControl max", [] { return SetProgramLEDControl(2, 2, 1, 1); }, frame(0, 3, 51, {0x3A})},
        {"SetWakeOnLanControl", [] { return SetWakeOnLanControl(1); }, b({0xF1, 0x00, 0x03, 0x36, 0x01, 0x64, 0xF2})},
        {"SetExternal12VControl 1", [] { return SetExternal12VControl(1); }, b({0xF1, 0x00, 0x03, 0x37, 0x01, 0xB2, 0xF2})},
        {"SetExternal12VControl 0", [] { return SetExternal12VControl(0); }, b({0xF1, 0x00, 0x03, 0x37, 0x00, 0xE8, 0xF2})},
        {"SetGsensorData", [] {
             const unsigned char v = 0x08;
             return SetGsensorData(45, &v, 1);
         }, b({0xF1, 0x00, 0x03, 0x23, 0x2D, 0x01, 0x08, 0xD4, 0xF2})},
        {"SetGsensorData 64 values", [] {
             unsigned char v[64];
             // The values cycle through F0 to F3, the four bytes that need an escape, so the 64
             // values take 128 bytes on the wire.
             for (int i = 0; i < 64; ++i) v[i] = static_cast<unsigned char>(0xF0 + i % 4);
             return SetGsensorData(1, v, 64);
         }, [] {
             // The address and the count precede the values. This lambda is called on the spot, so
             // the table stores the finished frame and not a function.
             Bytes data = {1, 64};
             for (int i = 0; i < 64; ++i) data.push_back(static_cast<uint8_t>(0xF0 + i % 4));
             return frame(0, 3, 35, data);
         }()},
    };
    return cases;
}

// Calls that a check refuses before anything is sent.
struct RefusedCase {
    const char* name;
    std::function<int()> call;
    // The result expected while connected. Without a connection the same calls give the port error
    // instead.
    int result;
};

// Some cases break two rules to fix the order of the checks. For a G-sensor read, a null buffer
// with address 58 gives the range error, but with count 0 the null error: the address is checked
// first, then the pointer, then the count.
const std::vector<RefusedCase>& refusedCases() {
    // Static storage lets the lambdas use `out` and `buf` without capturing them. `buf` is smaller
    // than some of the counts passed, which is harmless only as long as those calls are refused
    // before touching it.
    static int out;
    static unsigned char buf[8];
    static const std::vector<RefusedCase> cases = {
        {"null output", [] { return GetMCUVersion(nullptr); }, KRM5830_E_NULL},
        {"one null output of several", [] { return GetWWANStatus(&out, &out, &out, nullptr, &out); }, KRM5830_E_NULL},
        {"watchdog timeout 2", [] { return SetWatchdogTimer(2); }, KRM5830_E_RANGE},
        {"watchdog timeout 256", [] { return SetWatchdogTimer(256); }, KRM5830_E_RANGE},
        {"RTC hour 24", [] { return SetRTCTimer(24, 0, 0); }, KRM5830_E_RANGE},
        {"alarm minute 60", [] { return SetAlarmTimer(0, 60, 0); }, KRM5830_E_RANGE},
        {"alarm second 60", [] { return SetAlarmTimer(0, 0, 60); }, KRM5830_E_RANGE},
        {"startup option -1", [] { return SetStartupShutdownOption(-1); }, KRM5830_E_RANGE},
        {"delay code 8", [] { return SetDelayTimeOption(8, 0, 0, 0); }, KRM5830_E_RANGE},
        {"WWAN flag 2", [] { return SetWWANControl(0, 0, 0, 0, 2); }, KRM5830_E_RANGE},
        {"WiFi flag -1", [] { return SetWiFiControl(1, 1, 1, 1, 1, -1); }, KRM5830_E_RANGE},
        {"GPS 2", [] { return SetGPSControl(2); }, KRM5830_E_RANGE},
        {"GPO -1", [] { return SetGPOControl(0, -1, 0, 0); }, KRM5830_E_RANGE},
        {"LED1 3", [] { return SetProgramLEDControl(3, 0, 0, 0); }, KRM5830_E_RANGE},
        {"LED4 2", [] { return SetProgramLEDControl(0, 0, 0, 2); }, KRM5830_E_RANGE},
        {"wake-on-LAN 2", [] { return SetWakeOnLanControl(2); }, KRM5830_E_RANGE},
        {"G-sensor read address 58", [] { return GetGsensorData(58, buf, 1); }, KRM5830_E_RANGE},
        {"G-sensor read count 0", [] { return GetGsensorData(0, buf, 0); }, KRM5830_E_RANGE},
        {"G-sensor read count 128", [] { return GetGsensorData(0, buf, 128); }, KRM5830_E_RANGE},
        {"G-sensor read null buffer", [] { return GetGsensorData(0, nullptr, 1); }, KRM5830_E_NULL},
        {"G-sensor read null buffer, address 58", [] { return GetGsensorData(58, nullptr, 1); }, KRM5830_E_RANGE},
        {"G-sensor read null buffer, count 0", [] { return GetGsensorData(0, nullptr, 0); }, KRM5830_E_NULL},
        {"G-sensor write address 0", [] { return SetGsensorData(0, buf, 1); }, KRM5830_E_RANGE},
        {"G-sensor write count 65", [] { return SetGsensorData(1, buf, 65); }, KRM5830_E_RANGE},
        {"G-sensor write null values", [] { return SetGsensorData(1, nullptr, 1); }, KRM5830_E_NULL},
        {"G-sensor write negative address", [] { return SetGsensorData(-1, buf, 1); }, KRM5830_E_RANGE},
    };
    return cases;
}

}  // namespace

using Catalogue = LinkedVia;
KRM5830_BOTH_ROUTES(Catalogue);

TEST_P(Catalogue, QueriesSendTheirFrameAndDecodeTheReply) {
    for (const auto& c : queryCases()) {
        Outs outs;
        // No case expects -99, so an output that was not written cannot pass for a decoded one.
        outs.fill(-99);
        Bytes request;
        const int rc = exchange(peer, [&] { return c.call(outs); }, c.reply, &request);
        EXPECT_EQ(hex(request), hex(c.request)) << c.name;
        // Stops the test here on failure, since the outputs mean something only after a successful
        // call.
        ASSERT_EQ(rc, KRM5830_OK) << c.name;
        for (size_t i = 0; i < c.outputs.size(); ++i) EXPECT_EQ(outs[i], c.outputs[i]) << c.name << " output " << i;
    }
}

TEST_P(Catalogue, QueryReplyOfAnotherLengthReturnsZeroAndLeavesOutputs) {
    for (const auto& c : queryCases()) {
        Outs outs;
        outs.fill(-99);
        // Same group and command, more data bytes than any of these accepts.
        const Bytes data(6, 0x01);
        // The first field and the command are taken from positions 1 and 3 of the expected
        // request. That works because none of those bytes is in the escaped range F0 to F3, which
        // would shift the positions. The longest reply in the table has three data bytes, so six
        // fit no query.
        const int rc = exchange(peer, [&] { return c.call(outs); }, frame(c.request[1], 2, c.request[3], data));
        EXPECT_EQ(rc, 0) << c.name;
        for (size_t i = 0; i < c.outputs.size(); ++i) EXPECT_EQ(outs[i], -99) << c.name;
    }
}

TEST_P(Catalogue, SetsSendTheirFrameAndReturnTheAcknowledgement) {
    for (const auto& c : setCases()) {
        Bytes request;
        // Position 3 holds the command, after the start byte, the first field and the kind. A new
        // case whose first field is not 0 would also need a different acknowledgement below.
        const uint8_t command = c.request[3];
        EXPECT_EQ(exchange(peer, c.call, frame(0, 3, command, {1}), &request), 1) << c.name;
        EXPECT_EQ(hex(request), hex(c.request)) << c.name;
    }
    // The acknowledgement byte comes back as it was received.
    const struct { Bytes ack; int result; } acks[] = {{{0x02}, 2}, {{0x05}, 5}, {{0x00}, 0}, {{}, 0}, {{1, 1}, 0}};
    // Only a single data byte is handed back, so 0x05 returns 5. An acknowledgement with no byte
    // or with two returns 0, the same as a received 0x00.
    for (const auto& a : acks) EXPECT_EQ(exchange(peer, [] { return SetLoadDefault(); }, frame(0, 3, 8, a.ack)), a.result);
}

TEST_P(Catalogue, RefusedArgumentsSendNothing) {
    for (const auto& c : refusedCases()) {
        // The calls run without `exchange`, because no request should arrive for the peer to
        // answer.
        EXPECT_EQ(c.call(), c.result) << c.name;
    }
    // One silent period after the loop covers all the calls, as a frame sent by any of them would
    // show up here.
    EXPECT_TRUE(peer.silentFor(std::chrono::milliseconds(100)));
}

TEST(CatalogueUnconnected, EveryRequestReturnsMinusOneFirst) {
    // This test has no fixture to set the connection state, so it makes sure itself that nothing
    // is connected.
    Disconnect();
    // These calls also have bad arguments. Getting the port error for all of them shows that the
    // connection is checked before pointers and ranges.
    for (const auto& c : refusedCases()) EXPECT_EQ(c.call(), KRM5830_E_PORT) << c.name;
    for (const auto& c : setCases()) EXPECT_EQ(c.call(), KRM5830_E_PORT) << c.name;
    Outs outs;
    for (const auto& c : queryCases()) EXPECT_EQ(c.call(outs), KRM5830_E_PORT) << c.name;
}

TEST(LibraryVersion, WritesOnlyWithBothPointers) {
    int major = -1, minor = -1;
    // With one pointer null the other output must stay at -1, so the version is never half
    // written.
    Get_DLL_Version(&major, nullptr);
    Get_DLL_Version(nullptr, &minor);
    EXPECT_EQ(major, -1);
    EXPECT_EQ(minor, -1);
    Get_DLL_Version(&major, &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
}

TEST_P(Catalogue, GsensorReadCopiesAsManyAsAskedNoMoreThanReceived) {
    const struct {
        const char* what;
        int address, count;
        // An empty `request` means that the sent bytes are not compared, and an empty `replyData`
        // selects the literal escaped reply below.
        Bytes request, replyData, buffer;
        int result;
    } cases[] = {
        {"six axis registers", 50, 6, b({0xF1, 0x00, 0x02, 0x23, 0x32, 0x06, 0x3A, 0xF2}), {},
         b({0x10, 0x00, 0xF0, 0xFF, 0x00, 0x01, 0xEE, 0xEE}), 1},
        {"device id", 0, 1, b({0xF1, 0x00, 0x02, 0x23, 0x00, 0x01, 0xA4, 0xF2}), {0x00, 0x12},
         b({0x12, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}), 1},
        {"three from 29", 29, 3, {}, {0, 1, 2, 3},
         b({1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}), 1},
        {"fewer values than asked", 50, 6, {}, {0, 1, 2, 3}, b({1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}), 1},
        {"more values than asked", 50, 2, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, b({1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}), 1},
        {"only the leading byte", 50, 2, {}, {0}, b({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}), 0},
    };
    for (const auto& c : cases) {
        // The filler 0xEE shows where copying stopped: bytes beyond the copied values must still
        // hold it.
        Bytes buffer(8, 0xEE);
        Bytes request;
        // The worked reply for the axis read: F0 travels escaped.
        const Bytes reply = c.replyData.empty()
            ? b({0xF1, 0x00, 0x02, 0x23, 0x00, 0x10, 0x00, 0xF0, 0x00, 0xFF, 0x00, 0x01, 0x1C, 0xF2})
            : frame(0, 2, 35, c.replyData);
        // The first data byte of the reply is not a value and is skipped. From 0, 1, 2, 3 a
        // request for six values copies 1, 2, 3 and still returns 1, so the result does not tell
        // the caller how many arrived. A longer reply is cut to the count asked for, and a reply
        // with only the leading byte returns 0.
        const int rc = exchange(peer, [&] { return GetGsensorData(c.address, buffer.data(), c.count); }, reply, &request);
        EXPECT_EQ(rc, c.result) << c.what;
        if (!c.request.empty()) {
            EXPECT_EQ(hex(request), hex(c.request)) << c.what;
        }
        EXPECT_EQ(hex(buffer), hex(c.buffer)) << c.what;
    }
    // The 29-register block read sends the documented frame.
    Bytes request, buffer(127);
    // Address and count are both 29, hence 1D 1D in the request. The 30 reply bytes are the
    // leading one and 29 values.
    exchange(peer, [&] { return GetGsensorData(29, buffer.data(), 29); }, frame(0, 2, 35, Bytes(30, 0)), &request);
    EXPECT_EQ(hex(request), "F1 00 02 23 1D 1D 00 F2");
}
