// SPDX-License-Identifier: MIT
#include "tab3_io.h"

#include <krm5830.h>

using namespace utility;

namespace {

// Shared by the GPO and GPI read-outs and the GPO selectors. kHigh below is a position in this
// list, so the two have to change together.
const QStringList kLevelItems = {QStringLiteral("Low"), QStringLiteral("High")};
// For LED1 and LED2, which have two colours. LED3 and LED4 use kOnOffItems instead, so position 1
// means Orange for the first pair and ON for the second.
const QStringList kColourItems = {QStringLiteral("OFF"), QStringLiteral("Orange"),
                                  QStringLiteral("Green")};
const QStringList kOnOffItems = {QStringLiteral("OFF"), QStringLiteral("ON")};
const QStringList kEnableItems = {QStringLiteral("Disable"), QStringLiteral("Enable")};

// A starting position only, not the state of the device: no read on this page writes to a
// selector. Pressing Set with the selectors untouched therefore asks for High on all four outputs,
// whatever the read-outs show.
constexpr int kHigh = 1;  // the GPO selectors start at "High"

const Read kGpoRead{query(GetGPOStatus),
                    {{1001, fromTable(kLevelItems), 1009}, {1004, fromTable(kLevelItems), 1010},
                     {1005, fromTable(kLevelItems), 1011}, {1006, fromTable(kLevelItems), 1012}}};
const Read kGpiRead{query(GetGPIStatus),
                    {{1007, fromTable(kLevelItems)}, {1008, fromTable(kLevelItems)},
                     {1015, fromTable(kLevelItems)}, {1017, fromTable(kLevelItems)}}};
const Read kWakeOnLanRead{query(GetWakeOnLanStatus), {{1028, fromTable(kEnableItems), 1021}}};
const Read kExternal12VRead{query(GetExternal12VStatus), {{1029, fromTable(kEnableItems), 1024}}};
const Read kLedRead{query(GetProgramLEDStatus),
                    {{1020, fromTable(kColourItems), 1013}, {1023, fromTable(kColourItems), 1014},
                     {1026, fromTable(kOnOffItems), 1016}, {1027, fromTable(kOnOffItems), 1018}}};

// The group frames come first, then the rows of one group after another. The GPI rows have
// read-outs but no selectors, since inputs can be read and not set. The ids here must match those
// in the reads above and in the constructor's button wiring.
Form form()
{
    return {
        group(QStringLiteral("GPO"), {7, 7, 215, 101}),
        group(QStringLiteral("GPI"), {227, 7, 232, 101}),
        group(QStringLiteral("Wake On LAN (BIOS setup support)"), {7, 112, 215, 56}),
        group(QStringLiteral("External 12V"), {7, 172, 215, 56}),
        group(QStringLiteral("Programmable LED"), {227, 112, 232, 116}),

        label(QStringLiteral("GPO1 :"), {28, 27, 24, 8}),
        readOut(1001, {57, 24, 40, 14}),
        selector(1009, {102, 24, 48, 30}, kLevelItems, kHigh),
        label(QStringLiteral("GPO2 :"), {28, 45, 24, 8}),
        readOut(1004, {57, 42, 40, 14}),
        selector(1010, {102, 42, 48, 30}, kLevelItems, kHigh),
        label(QStringLiteral("GPO3 :"), {28, 64, 24, 8}),
        readOut(1005, {57, 61, 40, 14}),
        selector(1011, {102, 61, 48, 30}, kLevelItems, kHigh),
        label(QStringLiteral("GPO4 :"), {28, 82, 24, 8}),
        readOut(1006, {57, 80, 40, 14}),
        selector(1012, {102, 80, 48, 30}, kLevelItems, kHigh),
        button(1002, QStringLiteral("Set"), {157, 48, 50, 20}),

        label(QStringLiteral("GPI1 :"), {282, 27, 21, 8}),
        readOut(1007, {308, 24, 40, 14}),
        label(QStringLiteral("GPI2 :"), {282, 45, 21, 8}),
        readOut(1008, {308, 42, 40, 14}),
        label(QStringLiteral("GPI3 :"), {282, 64, 21, 8}),
        readOut(1015, {308, 61, 40, 14}),
        label(QStringLiteral("GPI4 :"), {282, 82, 21, 8}),
        readOut(1017, {308, 80, 40, 14}),
        button(1003, QStringLiteral("Get"), {354, 48, 50, 20}),

        label(QStringLiteral("Wake On Lan :"), {14, 138, 48, 8}),
        readOut(1028, {68, 135, 40, 14}),
        selector(1021, {112, 135, 48, 30}, kEnableItems),
        button(1022, QStringLiteral("Set"), {166, 131, 50, 20}),

        label(QStringLiteral("External 12V :"), {16, 198, 46, 8}),
        readOut(1029, {68, 195, 40, 14}),
        selector(1024, {112, 195, 48, 30}, kEnableItems),
        button(1025, QStringLiteral("Set"), {166, 192, 50, 20}),

        label(QStringLiteral("Programmable LED1 :"), {233, 141, 69, 8}),
        readOut(1020, {306, 138, 40, 14}),
        selector(1013, {351, 138, 48, 30}, kColourItems),
        label(QStringLiteral("Programmable LED2 :"), {233, 159, 69, 8}),
        readOut(1023, {306, 156, 40, 14}),
        selector(1014, {351, 156, 48, 30}, kColourItems),
        label(QStringLiteral("Programmable LED3 :"), {233, 178, 69, 8}),
        readOut(1026, {306, 175, 40, 14}),
        selector(1016, {351, 175, 48, 30}, kOnOffItems),
        label(QStringLiteral("Programmable LED4 :"), {233, 196, 69, 8}),
        readOut(1027, {306, 193, 40, 14}),
        selector(1018, {351, 193, 48, 30}, kOnOffItems),
        button(1019, QStringLiteral("Set"), {405, 162, 50, 20}),
    };
}

}  // namespace

CDialogConfigTab3::CDialogConfigTab3(QWidget* parent)
    : PageBase(parent)
{
    buildForm(form());

    // The inputs are watched live while the page is shown.
    setSequence({readAction(kGpoRead), readAction(kGpiRead), readAction(kWakeOnLanRead),
                 readAction(kExternal12VRead), readAction(kLedRead)},
                {.stageGap = 100, .firstPoll = 100, .pollPeriod = 500}, readAction(kGpiRead));

    onSetButton(1002, {"gpo", {{1009, 0}, {1010, 1}, {1011, 2}, {1012, 3}},
                       QStringLiteral("Set GPO success."), QStringLiteral("Set GPO failed!!!"),
                       kGpoRead});
    onClick(1003, readAction(kGpiRead));
    onSetButton(1019, {"led", {{1013, 0}, {1014, 1}, {1016, 2}, {1018, 3}},
                       QStringLiteral("Set Program LED Control Success."),
                       QStringLiteral("Set Program LED Control Failed!!!"), kLedRead});
    onSetButton(1022, {"wake-on-lan", {{1021, 0}},
                       QStringLiteral("Set Wake On Lan Success."),
                       QStringLiteral("Set Wake On Lan Failed!!!"), kWakeOnLanRead});
    onSetButton(1025, {"external-12v", {{1024, 0}},
                       QStringLiteral("Set External 12V Control Success."),
                       QStringLiteral("Set External 12V Control Failed!!!"),
                       kExternal12VRead});
}
