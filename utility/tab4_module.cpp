// SPDX-License-Identifier: MIT
#include "tab4_module.h"

#include <krm5830.h>

#include <vector>

using namespace utility;

namespace {

const QStringList kEnableItems = {QStringLiteral("Disable"), QStringLiteral("Enable")};
// Position 0 is the first card and position 1 the second, for the read-outs and the selectors
// alike.
const QStringList kSimItems = {QStringLiteral("SIM Card 1"), QStringLiteral("SIM Card 2")};

// Starting positions in kEnableItems. Selectors begin here rather than at the device's state, and
// WWAN3 Wakeup is the one that begins disabled; the other enable selectors begin enabled.
constexpr int kDisable = 0;
constexpr int kEnable = 1;

// Rows of a connector that carries either a WWAN module or a WiFi/Bluetooth
// module: label, read-out and selector of each row.
struct SharedConnector {
    // Shown while the connector carries a WWAN module and hidden otherwise.
    std::vector<int> wwanControls;   // the WWAN row and its SIM row
    // The opposite of wwanControls: shown for a WiFi/Bluetooth module. An id must not appear in
    // both lists, or the later loop in applySlotMode would decide its state.
    std::vector<int> radioControls;  // the WiFi row and the BT row
};

// CN5 is either WWAN1 with its SIM row (1038, 1001, 1009 and 1043, 1028, 1034) or WiFi 3 with BT3
// (1049, 1017, 1018 and 1052, 1026, 1030). A control left out of its list would stay on screen
// when the rest of its row is hidden.
const SharedConnector kCn5{{1038, 1001, 1009, 1043, 1028, 1034},
                           {1049, 1017, 1018, 1052, 1026, 1030}};
// CN23 is either WWAN4 with its SIM row or WiFi 2 with BT2, in the same label, read-out, selector
// order.
const SharedConnector kCn23{{1042, 1007, 1013, 1046, 1033, 1037},
                            {1048, 1015, 1016, 1051, 1023, 1024}};

const Read kWwanRead{query(GetWWANStatus),
                     {{1001, fromTable(kEnableItems), 1009}, {1004, fromTable(kEnableItems), 1010},
                      {1005, fromTable(kEnableItems), 1011}, {1006, fromTable(kEnableItems), 1012},
                      {1007, fromTable(kEnableItems), 1013}}};
// The three further WiFi flags are read but never shown.
const Read kWifiRead{query(GetWiFiStatus),
                     {{1008, fromTable(kEnableItems), 1014}, {1015, fromTable(kEnableItems), 1016},
                      {1017, fromTable(kEnableItems), 1018}},
                     {0, 0, 0, 1, 1, 1}};
const Read kBtRead{query(GetBTStatus),
                   {{1020, fromTable(kEnableItems), 1021}, {1023, fromTable(kEnableItems), 1024},
                    {1026, fromTable(kEnableItems), 1030}}};
const Read kGpsRead{query(GetGPSStatus), {{1027, fromTable(kEnableItems), 1031}}};
const Read kSimRead{query(GetSIMCardStatus),
                    {{1028, fromTable(kSimItems), 1034}, {1029, fromTable(kSimItems), 1035},
                     {1032, fromTable(kSimItems), 1036}, {1033, fromTable(kSimItems), 1037}}};

// Labels carry ids on this page because applySlotMode has to hide a whole row, label included. The
// rows of CN5 and CN23 must use the ids listed in kCn5 and kCn23; a new control in such a row has
// to be added there as well.
Form form()
{
    return {
        group(QStringLiteral("WWAN (BIOS setup support)"), {7, 7, 232, 119}, 1054),
        group(QStringLiteral("WiFi"), {243, 7, 216, 86}, 1056),
        group(QStringLiteral("Bluetooth"), {243, 99, 216, 83}, 1057),
        group(QStringLiteral("GPS"), {243, 187, 216, 41}, 1058),
        group(QStringLiteral("SIM Card"), {7, 130, 232, 98}, 1055),

        label(QStringLiteral("WWAN1 (CN5) :"), {18, 27, 53, 8}, 1038),
        readOut(1001, {82, 25, 40, 14}),
        selector(1009, {126, 25, 48, 30}, kEnableItems, kEnable),
        label(QStringLiteral("WWAN2 (CN14) :"), {18, 46, 57, 8}, 1039),
        readOut(1004, {82, 43, 40, 14}),
        selector(1010, {126, 43, 48, 30}, kEnableItems, kEnable),
        label(QStringLiteral("WWAN3 (CN7) :"), {18, 65, 53, 8}, 1040),
        readOut(1005, {82, 62, 40, 14}),
        selector(1011, {126, 62, 48, 30}, kEnableItems, kEnable),
        label(QStringLiteral("WWAN3 Wakeup :"), {18, 84, 60, 8}, 1041),
        readOut(1006, {82, 81, 40, 14}),
        selector(1012, {126, 81, 48, 30}, kEnableItems, kDisable),
        label(QStringLiteral("WWAN4 (CN23) :"), {18, 102, 57, 8}, 1042),
        readOut(1007, {82, 99, 40, 14}),
        selector(1013, {126, 99, 48, 30}, kEnableItems, kEnable),
        button(1002, QStringLiteral("Set"), {180, 59, 50, 20}),

        label(QStringLiteral("WiFi 1 (CN1) :"), {252, 29, 46, 8}, 1047),
        readOut(1008, {306, 26, 40, 14}),
        selector(1014, {350, 26, 48, 30}, kEnableItems, kEnable),
        label(QStringLiteral("WiFi 2 (CN23) :"), {252, 48, 50, 8}, 1048),
        readOut(1015, {306, 45, 40, 14}),
        selector(1016, {350, 45, 48, 30}, kEnableItems, kEnable),
        label(QStringLiteral("WiFi 3 (CN5) :"), {252, 67, 46, 8}, 1049),
        readOut(1017, {306, 64, 40, 14}),
        selector(1018, {350, 64, 48, 30}, kEnableItems, kEnable),
        button(1003, QStringLiteral("Set"), {404, 42, 50, 20}),

        label(QStringLiteral("BT1 (CN1) :"), {260, 120, 38, 8}, 1050),
        readOut(1020, {306, 117, 40, 14}),
        selector(1021, {350, 117, 48, 30}, kEnableItems, kEnable),
        label(QStringLiteral("BT2 (CN23) :"), {260, 138, 42, 8}, 1051),
        readOut(1023, {306, 135, 40, 14}),
        selector(1024, {350, 135, 48, 30}, kEnableItems, kEnable),
        label(QStringLiteral("BT3 (CN5) :"), {260, 157, 38, 8}, 1052),
        readOut(1026, {306, 154, 40, 14}),
        selector(1030, {350, 154, 48, 30}, kEnableItems, kEnable),
        button(1019, QStringLiteral("Set"), {404, 132, 50, 20}),

        label(QStringLiteral("GPS :"), {284, 206, 18, 8}, 1053),
        readOut(1027, {306, 203, 40, 14}),
        selector(1031, {350, 203, 48, 30}, kEnableItems, kEnable),
        button(1022, QStringLiteral("Set"), {404, 200, 50, 20}),

        label(QStringLiteral("WWAN1 :"), {21, 150, 32, 8}, 1043),
        readOut(1028, {58, 147, 44, 14}),
        selector(1034, {107, 147, 56, 30}, kSimItems),
        label(QStringLiteral("WWAN2 :"), {21, 168, 32, 8}, 1044),
        readOut(1029, {58, 166, 44, 14}),
        selector(1035, {107, 166, 56, 30}, kSimItems),
        label(QStringLiteral("WWAN3 :"), {21, 187, 32, 8}, 1045),
        readOut(1032, {58, 184, 44, 14}),
        selector(1036, {107, 184, 56, 30}, kSimItems),
        label(QStringLiteral("WWAN4 :"), {21, 206, 32, 8}, 1046),
        readOut(1033, {58, 203, 44, 14}),
        selector(1037, {107, 203, 56, 30}, kSimItems),
        button(1025, QStringLiteral("Select SIM Card"), {168, 171, 62, 20}),
    };
}

}  // namespace

CDialogConfigTab4::CDialogConfigTab4(QWidget* parent)
    : PageBase(parent)
{
    buildForm(form());

    setSequence({readAction(kWwanRead), readAction(kWifiRead), readAction(kBtRead),
                 readAction(kGpsRead), readAction(kSimRead), [this] { applySlotMode(); }},
                {.stageGap = 100});

    // A hidden row's selector counts like any other: the setting always
    // carries all modules.
    onSetButton(1002, {"wwan", {{1009, 0}, {1010, 1}, {1011, 2}, {1012, 3}, {1013, 4}},
                       QStringLiteral("Set WWAN Control success."),
                       QStringLiteral("Set WWAN Control failed!!!"), kWwanRead});
    // The three further WiFi flags have no control: they keep the MCU's values.
    onSetButton(1003, {"wifi", {{1014, 0}, {1016, 1}, {1018, 2}},
                       QStringLiteral("Set WiFi Control success."),
                       QStringLiteral("Set WiFi Control failed!!!"), kWifiRead});
    onSetButton(1019, {"bluetooth", {{1021, 0}, {1024, 1}, {1030, 2}},
                       QStringLiteral("Set BT Control success."),
                       QStringLiteral("Set BT Control failed!!!"), kBtRead});
    onSetButton(1022, {"gps", {{1031, 0}},
                       QStringLiteral("Set GPS Control success."),
                       QStringLiteral("Set GPS Control failed!!!"), kGpsRead});
    onSetButton(1025, {"sim", {{1034, 0}, {1035, 1}, {1036, 2}, {1037, 3}},
                       QStringLiteral("Set SIM Card Select Success."),
                       QStringLiteral("Set SIM Card Select Failed!!!"), kSimRead});
}

// Shows the rows of the module each shared connector carries (mode 1: a
// WiFi/Bluetooth module, anything else: a WWAN module). A failed read leaves
// the rows as they are.
void CDialogConfigTab4::applySlotMode()
{
    int cn5Mode = 0;
    int cn23Mode = 1;
    if (call([&] { return GetPCIESlotMode(&cn5Mode, &cn23Mode); }) != 1)
        return;
    const std::pair<const SharedConnector&, bool> connectors[] = {{kCn5, cn5Mode == 1},
                                                                   {kCn23, cn23Mode == 1}};
    for (const auto& [connector, carriesRadio] : connectors) {
        for (int id : connector.wwanControls)
            control(id)->setVisible(!carriesRadio);
        for (int id : connector.radioControls)
            control(id)->setVisible(carriesRadio);
    }
    // Hiding the row that had the focus hands it on to the next control in
    // the chain, which may be a read-out (its text then all selected).
    if (isVisible())
        placeFocus();
}
