// SPDX-License-Identifier: MIT
#include "catalogue.h"

#include <array>

#include "krm5830.h"

namespace krm5830::soak {

namespace {

using Rng = std::mt19937;

// Builds the table of library calls the soak picks from, each wrapped so that it can be run with
// nothing but a random generator. A read records its return code and outputs, plus a function that
// later works out the expected outputs from a Truth. A write draws arguments at run time and
// records only its return code. The random helpers here keep arguments inside chosen ranges, and
// the layouts tie each output to bits of a named simulator value. The table is built once and
// shared by all callers.
int pick(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
int flag(Rng& rng) { return pick(rng, 0, 1); }

// Where one output lives in the simulator's state: a bit field of a named
// value (width 0: the whole value), times a scale.
struct Bits {
    // Only the pointer is kept, and the operations hold on to it for as long as the table lives,
    // so it has to be a string literal or something that lasts as long.
    const char* field;
    int shift = 0;
    // With 0 the shift is ignored too, and only the scale applies.
    int width = 0;
    int scale = 1;
};

// `call` receives an array of N outputs.
template <size_t N>
Operation query(std::string name, std::function<int(int*)> call, std::array<Bits, N> layout) {
    // The flag is false for reads and true for writes. Call and layout are captured by copy
    // because the operation outlives this function.
    return {std::move(name), false, [call, layout](Rng&) {
                // The filler makes an output the library never wrote stand out from a plausible 0
                // or 1.
                std::vector<int> out(N, -12345);
                // Braces evaluate left to right, so the call fills the buffer before it is copied
                // into the result. Swapping the members or using parentheses would lose that
                // guarantee.
                Call c{call(out.data()), out, {}};
                // Evaluated later, against whichever Truth the caller passes, so nothing about the
                // device's state is fixed at the time of the call.
                c.expected = [layout](const Truth& truth) {
                    std::vector<int> want;
                    for (const Bits& b : layout) {
                        long v = truth.field(b.field);
                        // For delay_byte 0xF2 the four fields come out as 2 (bits 0 to 2), 6 (bits
                        // 3 to 5), 1 (bit 6) and 1 (bit 7).
                        if (b.width) v = (v >> b.shift) & ((1L << b.width) - 1);
                        // Scaling comes after the bits are cut out: voltage_raw 250 with scale 100
                        // expects 25000.
                        want.push_back(static_cast<int>(v * b.scale));
                    }
                    return want;
                };
                return c;
            }};
}

// Leaves outputs and the expected function empty, so a write by itself offers only its return
// code; its effect can be seen through a later read.
Operation set(std::string name, std::function<int(Rng&)> call) {
    return {std::move(name), true, [call](Rng& rng) { return Call{call(rng), {}, {}}; }};
}

// Register runs that stay inside the 58-register map.
Operation gsensorRead() {
    return {"GetGsensorData", false, [](Rng& rng) {
                const int address = pick(rng, 0, 57);
                // Caps the run at 8 registers and at the end of the map: address 55 allows up to
                // 3, address 57 just 1.
                const int count = pick(rng, 1, std::min(8, 58 - address));
                std::vector<unsigned char> buffer(static_cast<size_t>(count), 0xEE);
                Call c{GetGsensorData(address, buffer.data(), count), {}, {}};
                // Copied only after the call has filled the buffer. The bytes are unsigned, so
                // 0xF0 becomes 240 rather than a negative number.
                c.outputs.assign(buffer.begin(), buffer.end());
                c.expected = [address, count](const Truth& truth) {
                    std::vector<int> want;
                    for (int r = address; r < address + count; ++r)
                        want.push_back(static_cast<int>(truth.gsensorRegister(r)));
                    return want;
                };
                return c;
            }};
}

int gsensorWrite(Rng& rng) {
    // Starts at 1 where the read starts at 0, because the simulator refuses a write to register 0;
    // the protocol test has that case, with 0xE5 still in place afterwards.
    const int address = pick(rng, 1, 57);
    const int count = pick(rng, 1, std::min(8, 58 - address));
    std::vector<unsigned char> values(static_cast<size_t>(count));
    for (auto& v : values) v = static_cast<unsigned char>(pick(rng, 0, 255));  // F0..F3 included
    return SetGsensorData(address, values.data(), count);
}

std::vector<Operation> buildOperations() {
    using B = Bits;
    auto one = [](const char* field) { return std::array<B, 1>{B{field}}; };
    // One single-bit field per listed bit, in the order given, which must be the order of the
    // getter's output pointers.
    auto bitsOf = [](const char* field, std::initializer_list<int> bits) {
        std::vector<B> v;
        for (int b : bits) v.push_back(B{field, b, 1});
        return v;
    };
    // Turns the vector into the fixed-size array that query<4> needs, for values whose outputs are
    // bits 0 to 3 in order.
    auto four = [&](const char* field) {
        const auto v = bitsOf(field, {0, 1, 2, 3});
        return std::array<B, 4>{v[0], v[1], v[2], v[3]};
    };
    // The order is not ascending: the third output is bit 5 and the fourth bit 4. A wwan_byte of
    // 0xAA therefore expects 1, 1, 1, 0, 1.
    const auto wwan = bitsOf("wwan_byte", {1, 3, 5, 4, 7});
    const auto wifi = bitsOf("wifi_byte", {0, 1, 2, 3, 4, 5});
    const auto bt = bitsOf("bt_byte", {0, 1, 2});
    const auto slot = bitsOf("slot_mode_byte", {0, 3});

    // In each read the template number, the pointers handed to the getter and the layout entries
    // must agree, since the number sizes the output buffer. The writes draw only values in range:
    // the watchdog timer starts at 3 because 2 is refused, and the first two LED arguments stop at
    // 2 because the value 3 is refused in either field.
    return {
        query<1>("GetMCUVersion", [](int* o) { return GetMCUVersion(o); }, one("mcu_version")),
        query<1>("GetHWVersion", [](int* o) { return GetHWVersion(o); }, one("hw_version")),
        query<1>("GetDTPVersion", [](int* o) { return GetDTPVersion(o); }, one("dtp_version")),
        query<1>("GetBLVersion", [](int* o) { return GetBLVersion(o); }, one("bl_version")),
        query<1>("GetIgnitionStatus", [](int* o) { return GetIgnitionStatus(o); }, one("ignition")),
        query<1>("GetSupplyVoltage", [](int* o) { return GetSupplyVoltage(o); },
                 {{B{"voltage_raw", 0, 0, 100}}}),
        query<1>("GetPowerType", [](int* o) { return GetPowerType(o); }, one("power_type")),
        query<4>("GetDelayTimeOption",
                 [](int* o) { return GetDelayTimeOption(o, o + 1, o + 2, o + 3); },
                 {{B{"delay_byte", 0, 3}, B{"delay_byte", 3, 3}, B{"delay_byte", 6, 1},
                   B{"delay_byte", 7, 1}}}),
        query<1>("GetStartupShutdownOption", [](int* o) { return GetStartupShutdownOption(o); },
                 one("startup_option")),
        query<3>("GetAlarmTimer", [](int* o) { return GetAlarmTimer(o, o + 1, o + 2); },
                 {{B{"alarm_h"}, B{"alarm_m"}, B{"alarm_s"}}}),
        query<1>("GetRTCStatus", [](int* o) { return GetRTCStatus(o); }, one("rtc_enable")),
        query<2>("GetWatchdogConfig", [](int* o) { return GetWatchdogConfig(o, o + 1); },
                 {{B{"watchdog_enable"}, B{"watchdog_timeout"}}}),
        query<1>("GetFlashStatus", [](int* o) { return GetFlashStatus(o); }, one("flash_status")),
        query<5>("GetWWANStatus", [](int* o) { return GetWWANStatus(o, o + 1, o + 2, o + 3, o + 4); },
                 {{wwan[0], wwan[1], wwan[2], wwan[3], wwan[4]}}),
        query<6>("GetWiFiStatus",
                 [](int* o) { return GetWiFiStatus(o, o + 1, o + 2, o + 3, o + 4, o + 5); },
                 {{wifi[0], wifi[1], wifi[2], wifi[3], wifi[4], wifi[5]}}),
        query<3>("GetBTStatus", [](int* o) { return GetBTStatus(o, o + 1, o + 2); }, {{bt[0], bt[1], bt[2]}}),
        query<1>("GetGPSStatus", [](int* o) { return GetGPSStatus(o); }, one("gps_byte")),
        query<4>("GetUSBStatus", [](int* o) { return GetUSBStatus(o, o + 1, o + 2, o + 3); }, four("usb_byte")),
        query<4>("GetSIMCardStatus", [](int* o) { return GetSIMCardStatus(o, o + 1, o + 2, o + 3); },
                 four("sim_byte")),
        query<2>("GetPCIESlotMode", [](int* o) { return GetPCIESlotMode(o, o + 1); }, {{slot[0], slot[1]}}),
        query<4>("GetGPOStatus", [](int* o) { return GetGPOStatus(o, o + 1, o + 2, o + 3); }, four("gpo_byte")),
        query<4>("GetGPIStatus", [](int* o) { return GetGPIStatus(o, o + 1, o + 2, o + 3); }, four("gpi_byte")),
        query<4>("GetProgramLEDStatus",
                 [](int* o) { return GetProgramLEDStatus(o, o + 1, o + 2, o + 3); },
                 {{B{"led_byte", 0, 2}, B{"led_byte", 2, 2}, B{"led_byte", 4, 1}, B{"led_byte", 5, 1}}}),
        query<1>("GetWakeOnLanStatus", [](int* o) { return GetWakeOnLanStatus(o); }, one("wol_byte")),
        query<1>("GetExternal12VStatus", [](int* o) { return GetExternal12VStatus(o); }, one("ext12v_byte")),
        gsensorRead(),

        set("SetLoadDefault", [](Rng&) { return SetLoadDefault(); }),
        set("SetFlashUpdate", [](Rng&) { return SetFlashUpdate(); }),
        set("SetRTCTimer", [](Rng& r) { return SetRTCTimer(pick(r, 0, 23), pick(r, 0, 59), pick(r, 0, 59)); }),
        set("SetAlarmTimer", [](Rng& r) { return SetAlarmTimer(pick(r, 0, 23), pick(r, 0, 59), pick(r, 0, 59)); }),
        set("SetDelayTimeOption",
            [](Rng& r) { return SetDelayTimeOption(pick(r, 0, 7), flag(r), pick(r, 0, 7), flag(r)); }),
        set("SetStartupShutdownOption", [](Rng& r) { return SetStartupShutdownOption(pick(r, 0, 3)); }),
        set("SetRTCControl", [](Rng& r) { return SetRTCControl(flag(r)); }),
        set("SetWatchdogControl", [](Rng& r) { return SetWatchdogControl(flag(r)); }),
        set("SetWatchdogTimer", [](Rng& r) { return SetWatchdogTimer(pick(r, 3, 255)); }),
        set("SetWWANControl",
            [](Rng& r) { return SetWWANControl(flag(r), flag(r), flag(r), flag(r), flag(r)); }),
        set("SetWiFiControl",
            [](Rng& r) { return SetWiFiControl(flag(r), flag(r), flag(r), flag(r), flag(r), flag(r)); }),
        set("SetBTControl", [](Rng& r) { return SetBTControl(flag(r), flag(r), flag(r)); }),
        set("SetGPSControl", [](Rng& r) { return SetGPSControl(flag(r)); }),
        set("SetUSBControl", [](Rng& r) { return SetUSBControl(flag(r), flag(r), flag(r), flag(r)); }),
        set("SetSIMCardSelect", [](Rng& r) { return SetSIMCardSelect(flag(r), flag(r), flag(r), flag(r)); }),
        set("SetGPOControl", [](Rng& r) { return SetGPOControl(flag(r), flag(r), flag(r), flag(r)); }),
        set("SetProgramLEDControl",
            [](Rng& r) { return SetProgramLEDControl(pick(r, 0, 2), pick(r, 0, 2), flag(r), flag(r)); }),
        set("SetWakeOnLanControl", [](Rng& r) { return SetWakeOnLanControl(flag(r)); }),
        set("SetExternal12VControl", [](Rng& r) { return SetExternal12VControl(flag(r)); }),
        set("SetGsensorData", gsensorWrite),
    };
}

}  // namespace

// The table is built on the first call, and later calls return the same one, so references to its
// entries stay valid until the program shuts down.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> table = buildOperations();
    return table;
}

}  // namespace krm5830::soak
