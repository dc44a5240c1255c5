// SPDX-License-Identifier: MIT
#include "tab1_system1.h"

#include <krm5830.h>

#include <QLineEdit>

using namespace utility;

namespace {

// Startup / shutdown voltages for a 12 V system, then for a 24 V system.
const QStringList kLevelTexts = {
    QStringLiteral("11.5V / 10.5V       23.0V / 21.0V"),
    QStringLiteral("12.0V / 11.0V       24.0V / 22.0V"),
    QStringLiteral("12.5V / 11.0V       25.0V / 22.0V"),
    QStringLiteral("12.5V / 11.5V       25.0V / 23.0V"),
};

// Order matters: fromTable turns the reported power type into one of these entries, so moving an
// entry changes what read-out 1007 says.
const QStringList kPowerTypeTexts = {
    QStringLiteral("9~48V"), QStringLiteral("Reserved(9~48V)"), QStringLiteral("24V"),
    QStringLiteral("12V")};

const QStringList kIgnitionTexts = {QStringLiteral("OFF"), QStringLiteral("ON")};

const QString kColumnHeading = QStringLiteral("12V            /            24V");
// Once per column, centred: two of them side by side ran together into one
// unreadable line.
const QString kColumnSubheading = QStringLiteral("Startup/Shutdown");

QString voltageText(int millivolts)
{
    return QString::asprintf("%2.1f V", millivolts / 1000.0);
}

const Read kMcuVersionRead{query(GetMCUVersion), {{1004, formatted("HB257K%02d")}}};
const Read kIgnitionRead{query(GetIgnitionStatus), {{1005, fromTable(kIgnitionTexts)}}};
const Read kVoltageRead{query(GetSupplyVoltage), {{1006, voltageText}}};
const Read kPowerTypeRead{query(GetPowerType), {{1007, fromTable(kPowerTypeTexts)}}};
const Read kLevelRead{query(GetStartupShutdownOption), {{1008, fromTable(kLevelTexts), 1009}}};

Form form()
{
    return {
        group(QStringLiteral("System Information"), {7, 7, 452, 65}),
        label(QStringLiteral("BIOS Version :"), {31, 37, 47, 8}),
        readOut(1001, {82, 34, 46, 14}),
        label(QStringLiteral("MCU Version :"), {138, 37, 46, 8}),
        readOut(1004, {188, 34, 46, 14}),
        label(QStringLiteral("Ignition :"), {244, 37, 30, 8}),
        readOut(1005, {278, 34, 46, 14}),
        label(QStringLiteral("Input Voltage :"), {335, 37, 49, 8}),
        readOut(1006, {388, 34, 46, 14}),
        group(QStringLiteral("Power Type"), {7, 77, 452, 56}),
        label(QStringLiteral("Power Type :"), {133, 104, 44, 8}),
        centredReadOut(1007, {182, 101, 78, 14}),
        button(1002, QStringLiteral("Get"), {267, 98, 66, 20}),
        group(QStringLiteral("Low Battery Voltage Protection (BIOS setup support)"),
              {7, 140, 452, 88}),
        label(kColumnHeading, {121, 166, 76, 8}),
        label(kColumnHeading, {249, 166, 76, 8}),
        centredLabel(kColumnSubheading, {95, 178, 120, 8}),
        centredLabel(kColumnSubheading, {231, 178, 124, 8}),
        label(QStringLiteral("Voltage Level :"), {42, 195, 48, 8}),
        centredReadOut(1008, {95, 192, 120, 14}),
        selector(1009, {231, 192, 124, 150}, kLevelTexts),
        button(1003, QStringLiteral("Set"), {364, 174, 60, 30}),
    };
}

// The BIOS version comes from the firmware tables and needs no serial link.
// A table whose BIOS entry names no version string reads as an empty text:
// that is as unknown as no table at all.
QString biosVersionText()
{
    char buffer[32] = {};
    const bool read = Get_BIOS_Version(buffer, sizeof buffer) != 0;
    buffer[sizeof buffer - 1] = '\0';
    const QString version = QString::fromLocal8Bit(buffer).trimmed();
    return read && !version.isEmpty() ? version : QStringLiteral("unknown");
}

}  // namespace

CDialogConfigTab1::CDialogConfigTab1(QWidget* parent)
    : PageBase(parent)
{
    buildForm(form());
    box(1001)->setText(biosVersionText());

    setSequence({readAction(kMcuVersionRead), readAction(kIgnitionRead),
                 readAction(kVoltageRead), readAction(kPowerTypeRead), readAction(kLevelRead)},
                {.stageGap = 100, .firstPoll = 100, .pollPeriod = 200},
                [this] { pollIgnitionOrVoltage(); });

    onClick(1002, readAction(kPowerTypeRead));
    onSetButton(1003, {"startup-shutdown", {{1009, 0}},
                       QStringLiteral("Set Startup Shutdown Option Success."),
                       QStringLiteral("Set Startup Shutdown Option Failed!!!"),
                       kLevelRead});
}

// Ignition and voltage change by themselves; the version and settings
// cannot change while nobody can reach the MCU.
void CDialogConfigTab1::staleValuesLost()
{
    // The poll writes these same two ids, so a later successful read replaces the failure text.
    box(1005)->setText(kFailedText);
    box(1006)->setText(kFailedText);
}

void CDialogConfigTab1::pollIgnitionOrVoltage()
{
    // The counter goes up whatever comes of the read, so a failing ignition read does not hold up
    // the voltage: 0 reads ignition, 1 voltage, 2 ignition again.
    read(pollCounter_ % 2 == 0 ? kIgnitionRead : kVoltageRead);
    ++pollCounter_;
}
