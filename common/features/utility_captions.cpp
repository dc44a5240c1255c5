// SPDX-License-Identifier: MIT
#include "utility_captions.h"

#include <stdexcept>
#include <string>

namespace krm5830ctl {

namespace {

using Texts = std::vector<std::string>;

// Holds the dialog's words as tables and merges them into a feature table by name.
// withUtilityCaptions works in three passes: pages and group boxes, then field captions, then Set
// buttons. The passes find their feature through featureNamed, and a name that does not match
// throws, so a renamed feature or field shows up on the first call and not as a missing caption.
// The two larger tables are built on first use from the text lists below.
const Texts kEnable = {"Disable", "Enable"};
const Texts kLevel = {"Low", "High"};
const Texts kLedColour = {"OFF", "Orange", "Green"};
const Texts kLedOnOff = {"OFF", "ON"};
const Texts kSimCard = {"SIM Card 1", "SIM Card 2"};
const Texts kStartupShutdownTexts = {"11.5V / 10.5V       23.0V / 21.0V", "12.0V / 11.0V       24.0V / 22.0V",
                                "12.5V / 11.0V       25.0V / 22.0V", "12.5V / 11.5V       25.0V / 23.0V"};

// The feature member is the lookup key and must equal Feature::name exactly; the other two are
// copied into the feature.
struct Place {
    const char* feature;
    const char* page;
    const char* group;
};

// Order does not matter, since each row is looked up by name. A feature without a row keeps the
// page and group it came with.
constexpr Place kPlaces[] = {
    {"versions", "System 1", "System Information"},
    {"ignition", "System 1", "System Information"},
    {"voltage", "System 1", "System Information"},
    {"power-type", "System 1", "Power Type"},
    {"startup-shutdown", "System 1", "Low Battery Voltage Protection (BIOS setup support)"},
    {"delay", "System 2", "Power On/Off Delay Timer (BIOS setup support)"},
    {"rtc-wakeup", "System 2", "RTC Wake Up Timer (BIOS setup support)"},
    {"watchdog", "System 2", "Watchdog Timer"},
    {"gpo", "I/O", "GPO"},
    {"gpi", "I/O", "GPI"},
    {"led", "I/O", "Programmable LED"},
    {"wake-on-lan", "I/O", "Wake On LAN (BIOS setup support)"},
    {"external-12v", "I/O", "External 12V"},
    {"wwan", "Module", "WWAN (BIOS setup support)"},
    {"wifi", "Module", "WiFi"},
    {"bluetooth", "Module", "Bluetooth"},
    {"gps", "Module", "GPS"},
    {"sim", "Module", "SIM Card"},
    {"slot-mode", "Module", ""},  // decides which rows of the shared connectors the page shows
};

// A field name is unique only within its feature: "enable" occurs under rtc-wakeup and watchdog,
// and "wwan1" under wwan and sim. That is why a row carries both names.
struct FieldCaption {
    const char* feature;
    const char* field;
    Caption caption;
};

// The initialisers give the label, two lists of texts and a format, with {} for a list that is
// left out. Fields that have a button in setButtons and texts fill the first list; fields without
// a button, such as ignition and gpi1, fill only the second. off-time and on-time fill both,
// because the spellings differ ("20 Sec" and "20 sec"). Read as a printf format, "HB257K%02d"
// turns 5 into HB257K05.
const std::vector<FieldCaption>& fieldCaptions() {
    // Built once, on the first call, from kEnable, kLevel and the other lists. Those are
    // initialised at run time too, so the first call must come after this file's own constants are
    // set up, not from another file's static initialiser.
    static const std::vector<FieldCaption> table = {
        {"versions", "bios", {"BIOS Version :"}},
        {"versions", "library", {"DLL ver :", {}, {}, "%d.%d"}},
        {"versions", "mcu", {"MCU Version :", {}, {}, "HB257K%02d"}},
        {"versions", "pcb", {"PCB :", {}, {}, "%c"}},
        {"versions", "dtp", {"MCU DTP :", {}, {}, "%d"}},
        {"versions", "bootloader", {"MCU BL :", {}, {}, "%d"}},
        {"ignition", "ignition", {"Ignition :", {}, {"OFF", "ON"}}},
        {"voltage", "voltage", {"Input Voltage :", {}, {}, "%2.1f V"}},
        {"power-type", "power-type", {"Power Type :", {}, {"9~48V", "Reserved(9~48V)", "24V", "12V"}}},
        {"startup-shutdown", "startup-shutdown", {"Voltage Level :", kStartupShutdownTexts}},
        {"delay", "off-delay", {"Power Off Delay :", kEnable}},
        {"delay", "off-time",
         {"Delay Off Time :",
          {"20 Sec", "1 Min", "5 Mins", "10 Mins", "30 Mins", "1 Hour", "6 Hours", "18 Hours"},
          {"20 sec", "1 Min", "5 Mins", "10 Mins", "30 Mins", "1 Hour", "6 Hours", "18 Hours"}}},
        {"delay", "on-delay", {"Power On Delay :", kEnable}},
        {"delay", "on-time",
         {"Delay On Time :",
          {"10 Sec", "30 Sec", "1Min", "5 Mins", "10 Mins", "15 Mins", "30 Mins", "1 Hour"},
          {"10 sec", "30 sec", "1 Min", "5 Mins", "10 Mins", "15 Mins", "30 Mins", "1 Hour"}}},
        {"rtc-wakeup", "enable", {"RTC Wake Up :", kEnable}},
        {"rtc-wakeup", "time", {"Timer Setting :", {}, {}, "%d"}},  // hour, minute and second apart
        {"watchdog", "enable", {"WDT :", kEnable}},
        {"watchdog", "timeout", {"Time interval :", {}, {}, "%d Sec"}},
        {"wwan", "wwan1", {"WWAN1 (CN5) :", kEnable}},
        {"wwan", "wwan2", {"WWAN2 (CN14) :", kEnable}},
        {"wwan", "wwan3", {"WWAN3 (CN7) :", kEnable}},
        {"wwan", "wwan3-wakeup", {"WWAN3 Wakeup :", kEnable}},
        {"wwan", "wwan4", {"WWAN4 (CN23) :", kEnable}},
        {"wifi", "wifi1", {"WiFi 1 (CN1) :", kEnable}},
        {"wifi", "wifi2", {"WiFi 2 (CN23) :", kEnable}},
        {"wifi", "wifi3", {"WiFi 3 (CN5) :", kEnable}},
        {"bluetooth", "bt1", {"BT1 (CN1) :", kEnable}},
        {"bluetooth", "bt2", {"BT2 (CN23) :", kEnable}},
        {"bluetooth", "bt3", {"BT3 (CN5) :", kEnable}},
        {"gps", "gps", {"GPS :", kEnable}},
        {"sim", "wwan1", {"WWAN1 :", kSimCard}},
        {"sim", "wwan2", {"WWAN2 :", kSimCard}},
        {"sim", "wwan3", {"WWAN3 :", kSimCard}},
        {"sim", "wwan4", {"WWAN4 :", kSimCard}},
        {"gpo", "gpo1", {"GPO1 :", kLevel}},
        {"gpo", "gpo2", {"GPO2 :", kLevel}},
        {"gpo", "gpo3", {"GPO3 :", kLevel}},
        {"gpo", "gpo4", {"GPO4 :", kLevel}},
        {"gpi", "gpi1", {"GPI1 :", {}, kLevel}},
        {"gpi", "gpi2", {"GPI2 :", {}, kLevel}},
        {"gpi", "gpi3", {"GPI3 :", {}, kLevel}},
        {"gpi", "gpi4", {"GPI4 :", {}, kLevel}},
        {"led", "led1", {"Programmable LED1 :", kLedColour}},
        {"led", "led2", {"Programmable LED2 :", kLedColour}},
        {"led", "led3", {"Programmable LED3 :", kLedOnOff}},
        {"led", "led4", {"Programmable LED4 :", kLedOnOff}},
        {"wake-on-lan", "wake-on-lan", {"Wake On Lan :", kEnable}},
        {"external-12v", "external-12v", {"External 12V :", kEnable}},
    };
    return table;
}

// One feature may have several buttons, each with its own fields and its own success and failure
// texts.
struct Buttons {
    const char* feature;
    std::vector<SetButton> buttons;
};

// How fields are grouped decides what one press covers: delay puts four fields under one button,
// while watchdog has separate buttons for enable and timeout. Each field listed must exist in its
// feature and be writable, or withUtilityCaptions throws. Features without a row, such as versions
// and gpi, keep the buttons they came with.
const std::vector<Buttons>& setButtons() {
    static const std::vector<Buttons> table = {
        {"startup-shutdown",
         {{"Set", {"startup-shutdown"}, "Set Startup Shutdown Option Success.", "Set Startup Shutdown Option Failed!!!"}}},
        {"delay",
         {{"Set", {"off-delay", "off-time", "on-delay", "on-time"}, "Set Delay Time Option Success.",
           "Set Delay Time Option Failed!!!"}}},
        // The wake-up time first sets the MCU's clock; "Set RTC Timer Failed!!!" when that is refused.
        {"rtc-wakeup",
         {{"Set", {"enable"}, "Set RTC Control Success.", "Set RTC Control Failed!!!"},
          {"Set", {"time"}, "Set Alarm Timer Success.", "Set Alarm Timer Failed!!!"}}},
        {"watchdog",
         {{"Set WDT", {"enable"}, "Set Watchdog Control success.", "Set Watchdog Control failed!!!"},
          {"Set time interval", {"timeout"}, "Set Watchdog Timer success.", "Set Watchdog Timer failed!!!"}}},
        {"gpo", {{"Set", {"gpo1", "gpo2", "gpo3", "gpo4"}, "Set GPO success.", "Set GPO failed!!!"}}},
        {"led",
         {{"Set", {"led1", "led2", "led3", "led4"}, "Set Program LED Control Success.",
           "Set Program LED Control Failed!!!"}}},
        {"wake-on-lan", {{"Set", {"wake-on-lan"}, "Set Wake On Lan Success.", "Set Wake On Lan Failed!!!"}}},
        {"external-12v",
         {{"Set", {"external-12v"}, "Set External 12V Control Success.", "Set External 12V Control Failed!!!"}}},
        {"wwan",
         {{"Set", {"wwan1", "wwan2", "wwan3", "wwan3-wakeup", "wwan4"}, "Set WWAN Control success.",
           "Set WWAN Control failed!!!"}}},
        // The dialog always sends 1 for the three further flags.
        {"wifi", {{"Set", {"wifi1", "wifi2", "wifi3"}, "Set WiFi Control success.", "Set WiFi Control failed!!!"}}},
        {"bluetooth", {{"Set", {"bt1", "bt2", "bt3"}, "Set BT Control success.", "Set BT Control failed!!!"}}},
        {"gps", {{"Set", {"gps"}, "Set GPS Control success.", "Set GPS Control failed!!!"}}},
        {"sim",
         {{"Select SIM Card", {"wwan1", "wwan2", "wwan3", "wwan4"}, "Set SIM Card Select Success.",
           "Set SIM Card Select Failed!!!"}}},
    };
    return table;
}

// Returns a reference into the caller's table, which stays valid only while no feature is added or
// removed. The passes below change features in place and keep to that.
Feature& featureNamed(std::vector<Feature>& table, const std::string& name) {
    for (auto& feature : table)
        if (feature.name == name) return feature;
    throw std::logic_error("utility caption for unknown feature " + name);
}

}  // namespace

// Works on its own copy of the table, so when a name fails to match, the exception discards a
// half-filled copy and the caller gets no partly captioned table.
std::vector<Feature> withUtilityCaptions(std::vector<Feature> table) {
    for (const auto& place : kPlaces) {
        Feature& feature = featureNamed(table, place.feature);
        feature.page = place.page;
        feature.group = place.group;
    }
    for (const auto& entry : fieldCaptions()) {
        Feature& feature = featureNamed(table, entry.feature);
        // Has no value when the feature lacks the field, so it must be tested before it is used as
        // an index.
        const auto index = feature.fieldIndex(entry.field);
        if (!index) throw std::logic_error(std::string("utility caption for unknown field ") + entry.field);
        // Replaces the whole caption. If two rows named the same field, the later one would win
        // without an error.
        feature.fields[*index].caption = entry.caption;
    }
    for (const auto& entry : setButtons()) {
        Feature& feature = featureNamed(table, entry.feature);
        // All the fields of a feature's buttons are checked before the buttons are stored. The
        // test looks for the field first, because writable needs an index that exists.
        for (const auto& button : entry.buttons)
            for (const auto& field : button.fields)
                if (!feature.fieldIndex(field) || !feature.writable(*feature.fieldIndex(field)))
                    throw std::logic_error("utility button for a field that cannot be set: " + field);
        feature.buttons = entry.buttons;
    }
    return table;
}

}  // namespace krm5830ctl
