// SPDX-License-Identifier: MIT
#include "feature_table.h"

#include <krm5830.h>

#include <array>
#include <ctime>
#include <tuple>
#include <utility>

#include "mcu_link.h"
#include "utility_captions.h"

namespace krm5830ctl {

// Builds the table of the board's settings and readings once and answers lookups in it. A row
// pairs its fields with a read function, which returns one value per field in field order, and
// with the steps that write them, so the field index ties all three together. Small helpers adapt
// library calls with int outputs or int arguments to this form, and failed results become
// exceptions through expectQuery and expectSet. Lookups by name hand out pointers into the one
// static table. codeOf throws std::bad_variant_access on a text value, so it is for integer
// fields.
int codeOf(const Raw& value) { return std::get<int>(value); }

// A field is writable when some step lists its index. Features without steps, such as versions,
// therefore give false for any field.
bool Feature::writable(size_t field) const {
    for (const auto& step : steps)
        for (const size_t f : step.fields)
            if (f == field) return true;
    return false;
}

std::optional<size_t> Feature::fieldIndex(std::string_view fieldName) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == fieldName) return i;
    return std::nullopt;
}

namespace {

// Calls a library query with N int outputs.
template <size_t N, typename Query>
Values queryInts(Query query, const char* function) {
    std::array<int, N> out{};
    // std::apply unpacks the array into N references, so for N = 2 the call is query(&out[0],
    // &out[1]). An N that differs from the function's parameter count does not compile.
    const int result = std::apply([&](auto&... x) { return query(&x...); }, out);
    expectQuery(result, function);
    return Values(out.begin(), out.end());
}

// Calls a library set with the first N field codes, in field order.
template <typename Set, size_t... I>
void setInts(Set set, const char* function, const Values& v, std::index_sequence<I...>) {
    // Expands to v[0], v[1] and so on up to N - 1, so the fields must stand in the order of the
    // library function's parameters. The index is not range-checked: v needs at least N values,
    // which writeSet ensures by sizing it to the field count.
    expectSet(set(codeOf(v[I])...), function);
}

// The indices 0 to N - 1 that a SET_ALL step claims. For usb this is 0, 1, 2, 3, so giving usb1
// alone leaves three fields of the step to be filled from a reading.
template <size_t N>
std::vector<size_t> firstFields() {
    std::vector<size_t> all(N);
    for (size_t i = 0; i < N; ++i) all[i] = i;
    return all;
}

// #fn makes the name used in error messages from the same token that is called, so the two cannot
// drift apart.
#define QUERY(n, fn) [] { return queryInts<n>(fn, #fn); }
#define SET_ALL(n, fn) \
    SetStep { firstFields<n>(), [](const Values& v) { setInts(fn, #fn, v, std::make_index_sequence<n>{}); } }

std::string jsonKeyOf(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c == '-') c = '_';
    return key;
}

// Fields that share one kind of value, each named as it is typed.
std::vector<Field> fieldsOf(std::initializer_list<const char*> names, const Codec& codec, bool alias) {
    std::vector<Field> out;
    // Only the codec's address is kept, so the codec must outlive the table. The order of the
    // names becomes the field index that readings and steps count by.
    for (const char* name : names) out.push_back({name, jsonKeyOf(name), &codec, alias});
    return out;
}

// A feature with one field named after the feature itself.
std::vector<Field> single(const std::string& name, const Codec& codec) {
    // Bare is true, so a value can follow the feature's name directly, as in "set gps on". Alias
    // stays false because the feature's name already reaches the field.
    return {{name, jsonKeyOf(name), &codec, false, true}};
}

Values readVersions() {
    using Query = int (*)(int*);
    const std::pair<Query, const char*> queries[] = {{GetMCUVersion, "GetMCUVersion"},
                                                     {GetHWVersion, "GetHWVersion"},
                                                     {GetDTPVersion, "GetDTPVersion"},
                                                     {GetBLVersion, "GetBLVersion"}};
    std::array<int, 4> mcu{};
    // mcu[i] takes the answer of queries[i], and the return below relies on that order for mcu,
    // pcb, dtp and bootloader. The first failed query throws, so there is no partial list of
    // versions.
    for (size_t i = 0; i < mcu.size(); ++i) expectQuery(queries[i].first(&mcu[i]), queries[i].second);
    char bios[1024] = {};
    // A BIOS version that cannot be read does not fail the whole reading, unlike the MCU queries
    // above; the text becomes "unknown".
    const bool haveBios = Get_BIOS_Version(bios, sizeof bios) == 1;
    int major = 0, minor = 0;
    Get_DLL_Version(&major, &minor);
    return {std::string(haveBios ? bios : "unknown"), std::to_string(major) + "." + std::to_string(minor),
            mcu[0], mcu[1], mcu[2], mcu[3]};
}

Values readDelay() {
    int offCode = 0, onCode = 0, offEnable = 0, onEnable = 0;
    expectQuery(GetDelayTimeOption(&offCode, &onCode, &offEnable, &onEnable), "GetDelayTimeOption");
    // The library reports both times and then both enables, while the fields pair each enable with
    // its time, hence the new order.
    return {offEnable, offCode, onEnable, onCode};
}

Values readRtcWakeup() {
    int enable = 0, hour = 0, minute = 0, second = 0;
    expectQuery(GetRTCStatus(&enable), "GetRTCStatus");
    expectQuery(GetAlarmTimer(&hour, &minute, &second), "GetAlarmTimer");
    // The three numbers are packed into one code because the time is a single field; setWakeupTime
    // takes it apart again.
    return {enable, TimeOfDayCodec::fromDevice(hour, minute, second)};
}

// Like the utility: the MCU's clock first runs on the host's local time, then
// the wake-up time is set against it.
void setWakeupTime(const Values& v) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_sec may be 60 in a leap second and is then sent as 59. If this call fails it throws, and
    // the alarm is left as it was.
    expectSet(SetRTCTimer(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59)), "SetRTCTimer");
    const int t = codeOf(v[1]);
    expectSet(SetAlarmTimer(TimeOfDayCodec::hour(t), TimeOfDayCodec::minute(t), TimeOfDayCodec::second(t)),
              "SetAlarmTimer");
}

std::vector<Feature> buildTable() {
    using namespace kinds;
    std::vector<Feature> t;

    t.push_back({"versions", "versions", "Versions", "BIOS, library, MCU firmware, PCB, DTP and boot-loader versions",
                 {{"bios", "bios", nullptr},
                  {"library", "library", nullptr},
                  {"mcu", "mcu", &mcuVersion},
                  {"pcb", "pcb", &revision},
                  {"dtp", "dtp", &byteValue},
                  {"bootloader", "bootloader", &byteValue}},
                 readVersions,
                 {}});
    t.push_back({"ignition", "ignition", "Ignition", "ignition line (on or off)", single("ignition", onOff),
                 QUERY(1, GetIgnitionStatus), {}});
    t.push_back({"voltage", "supply_voltage_mv", "Supply voltage", "input voltage (JSON: millivolts)",
                 single("voltage", voltage), QUERY(1, GetSupplyVoltage), {}});
    t.push_back({"power-type", "power_type", "Power type", "battery system the board is set up for",
                 single("power-type", powerType), QUERY(1, GetPowerType), {}});
    t.push_back({"startup-shutdown", "startup_shutdown", "Low battery",
                 "startup/shutdown voltages (low-battery protection), given as the 12 V or the 24 V pair",
                 single("startup-shutdown", startupShutdown), QUERY(1, GetStartupShutdownOption),
                 {SET_ALL(1, SetStartupShutdownOption)}});
    // One library call writes all four fields, so changing off-time alone needs the other three
    // read first. The setter wants time, enable, time, enable, which is v[1], v[0], v[3], v[2];
    // this differs from the order in which readDelay gets them.
    t.push_back({"delay", "delay_timer", "Delay timer", "power-off and power-on delay timers",
                 {{"off-delay", "off_delay", &onOff},
                  {"off-time", "off_time", &delayOff},
                  {"on-delay", "on_delay", &onOff},
                  {"on-time", "on_time", &delayOn}},
                 readDelay,
                 {SetStep{{0, 1, 2, 3}, [](const Values& v) {
                              expectSet(SetDelayTimeOption(codeOf(v[1]), codeOf(v[0]), codeOf(v[3]), codeOf(v[2])),
                                        "SetDelayTimeOption");
                          }}}});
    // With two steps, enable can change without touching the clock or the alarm. When both fields
    // are given, the time step runs first, so wake-up is switched on with the new time already
    // set.
    t.push_back({"rtc-wakeup", "rtc_wakeup", "RTC wake-up",
                 "wake-up by the RTC at a time of day; setting the time first sets the MCU's clock to local time",
                 {{"enable", "enabled", &onOff, false, true}, {"time", "time", &timeOfDay, false, true}},
                 readRtcWakeup,
                 {SetStep{{1}, setWakeupTime},
                  SetStep{{0}, [](const Values& v) { expectSet(SetRTCControl(codeOf(v[0])), "SetRTCControl"); }}}});
    // The timeout step stands before the enable step, so "set watchdog on 30" sends 30 first and
    // then switches the watchdog on, whatever the order of the words.
    t.push_back({"watchdog", "watchdog", "Watchdog", "watchdog enable and timeout (3-255 seconds)",
                 {{"enable", "enabled", &onOff, false, true}, {"timeout", "timeout_s", &watchdogTimeout, false, true}},
                 QUERY(2, GetWatchdogConfig),
                 {SetStep{{1}, [](const Values& v) { expectSet(SetWatchdogTimer(codeOf(v[1])), "SetWatchdogTimer"); }},
                  SetStep{{0},
                          [](const Values& v) { expectSet(SetWatchdogControl(codeOf(v[0])), "SetWatchdogControl"); }}}});
    t.push_back({"wwan", "wwan", "WWAN", "WWAN modules (CN5, CN14, CN7, CN23) and the WWAN3 wake-up line",
                 fieldsOf({"wwan1", "wwan2", "wwan3", "wwan3-wakeup", "wwan4"}, onOff, true),
                 QUERY(5, GetWWANStatus), {SET_ALL(5, SetWWANControl)}});
    t.push_back({"wifi", "wifi", "WiFi", "WiFi modules (CN1, CN23, CN5) and three further flags",
                 [] {
                     auto f = fieldsOf({"wifi1", "wifi2", "wifi3"}, onOff, true);
                     // The library call carries six flags, so the extras have to be fields too:
                     // setting wifi1 alone writes back the other five as read. Without an alias
                     // they are reached only through the feature, as in "set wifi extra1=on".
                     for (auto& extra : fieldsOf({"extra1", "extra2", "extra3"}, onOff, false)) f.push_back(extra);
                     return f;
                 }(),
                 QUERY(6, GetWiFiStatus), {SET_ALL(6, SetWiFiControl)}});
    t.push_back({"bluetooth", "bluetooth", "Bluetooth", "Bluetooth modules (CN1, CN23, CN5)",
                 fieldsOf({"bt1", "bt2", "bt3"}, onOff, true), QUERY(3, GetBTStatus), {SET_ALL(3, SetBTControl)}});
    t.push_back({"gps", "gps", "GPS", "GPS module", single("gps", onOff), QUERY(1, GetGPSStatus),
                 {SET_ALL(1, SetGPSControl)}});
    t.push_back({"usb", "usb", "USB", "USB flags 1 to 4", fieldsOf({"usb1", "usb2", "usb3", "usb4"}, onOff, true),
                 QUERY(4, GetUSBStatus), {SET_ALL(4, SetUSBControl)}});
    // These field names are also aliases of the wwan feature, so they are no aliases here: "wwan1"
    // means the module's switch, and the card is chosen with "set sim wwan1=2".
    t.push_back({"sim", "sim", "SIM selection", "SIM card (1 or 2) used by each WWAN module",
                 fieldsOf({"wwan1", "wwan2", "wwan3", "wwan4"}, simCard, false), QUERY(4, GetSIMCardStatus),
                 {SET_ALL(4, SetSIMCardSelect)}});
    t.push_back({"slot-mode", "pcie_slot_mode", "PCIe slot mode",
                 "what the shared connectors CN5 and CN23 carry (WWAN or WiFi/Bluetooth)",
                 fieldsOf({"cn5", "cn23"}, slotMode, false), QUERY(2, GetPCIESlotMode), {}});
    t.push_back({"gpo", "gpo", "GPO", "digital outputs", fieldsOf({"gpo1", "gpo2", "gpo3", "gpo4"}, level, true),
                 QUERY(4, GetGPOStatus), {SET_ALL(4, SetGPOControl)}});
    // No steps, so the inputs are read-only even though their names are aliases like those of the
    // outputs.
    t.push_back({"gpi", "gpi", "GPI", "digital inputs", fieldsOf({"gpi1", "gpi2", "gpi3", "gpi4"}, level, true),
                 QUERY(4, GetGPIStatus), {}});
    t.push_back({"led", "leds", "LEDs", "programmable LEDs: LED1 and LED2 off, orange or green; LED3 and LED4 off or on",
                 [] {
                     auto f = fieldsOf({"led1", "led2"}, ledColour, true);
                     // The two groups differ only in their codec; appended in this order they give
                     // the indices 0 to 3 that the four arguments of the library call follow.
                     for (auto& led : fieldsOf({"led3", "led4"}, onOff, true)) f.push_back(led);
                     return f;
                 }(),
                 QUERY(4, GetProgramLEDStatus), {SET_ALL(4, SetProgramLEDControl)}});
    t.push_back({"wake-on-lan", "wake_on_lan", "Wake-on-LAN", "wake-on-LAN", single("wake-on-lan", onOff),
                 QUERY(1, GetWakeOnLanStatus), {SET_ALL(1, SetWakeOnLanControl)}});
    t.push_back({"external-12v", "external_12v", "External 12V", "switchable external 12 V output",
                 single("external-12v", onOff), QUERY(1, GetExternal12VStatus), {SET_ALL(1, SetExternal12VControl)}});
    t.push_back({"flash-status", "flash_status", "Flash status", "status byte of the MCU's settings store",
                 single("flash-status", byteValue), QUERY(1, GetFlashStatus), {}});
    return t;
}

}  // namespace

const std::vector<Feature>& features() {
    // Built on the first call and kept until the program ends. Targets hold pointers into this
    // vector, so it must stay unchanged after that.
    static const std::vector<Feature> table = withUtilityCaptions(buildTable());
    return table;
}

std::vector<Target> allTargets() {
    std::vector<Target> out;
    for (const auto& f : features()) out.push_back({&f, std::nullopt});
    // A second pass, so that feature names come before aliases and win in findTarget if a name
    // should ever be both.
    for (const auto& f : features())
        for (size_t i = 0; i < f.fields.size(); ++i)
            if (f.fields[i].alias) out.push_back({&f, i});
    return out;
}

std::string targetName(const Target& target) {
    return target.field ? target.feature->fields[*target.field].name : target.feature->name;
}

std::optional<Target> findTarget(std::string_view name) {
    // The list is a temporary, but the returned copy stays valid because its feature pointer
    // refers to the static table. The match is exact and case-sensitive.
    for (const auto& target : allTargets())
        if (targetName(target) == name) return target;
    return std::nullopt;
}

}  // namespace krm5830ctl
