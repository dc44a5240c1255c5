// SPDX-License-Identifier: MIT
#include "tab2_system2.h"

#include "result_reason.h"

#include <krm5830.h>

#include <QTime>

using namespace utility;

namespace {

// Used for both read-outs and selectors, so a state reads the same in either place. "Disable" has
// to stay at position 0 and "Enable" at 1.
const QStringList kEnableItems = {QStringLiteral("Disable"), QStringLiteral("Enable")};

// The off and on delays have different scales, so the lists cannot stand in for each other:
// position 2 is 5 minutes here but 1 minute in kDelayOnItems.
const QStringList kDelayOffItems = {
    QStringLiteral("20 Sec"), QStringLiteral("1 Min"),   QStringLiteral("5 Mins"),
    QStringLiteral("10 Mins"), QStringLiteral("30 Mins"), QStringLiteral("1 Hour"),
    QStringLiteral("6 Hours"), QStringLiteral("18 Hours")};
const QStringList kDelayOnItems = {
    QStringLiteral("10 Sec"), QStringLiteral("30 Sec"),  QStringLiteral("1Min"),
    QStringLiteral("5 Mins"), QStringLiteral("10 Mins"), QStringLiteral("15 Mins"),
    QStringLiteral("30 Mins"), QStringLiteral("1 Hour")};

// The read-outs spell a few of the times differently from the selectors.
const QStringList kDelayOffTexts = {
    QStringLiteral("20 sec"), QStringLiteral("1 Min"),   QStringLiteral("5 Mins"),
    QStringLiteral("10 Mins"), QStringLiteral("30 Mins"), QStringLiteral("1 Hour"),
    QStringLiteral("6 Hours"), QStringLiteral("18 Hours")};
// Must keep the order and length of kDelayOnItems, since both describe the same setting; only the
// spelling may differ.
const QStringList kDelayOnTexts = {
    QStringLiteral("10 sec"), QStringLiteral("30 sec"),  QStringLiteral("1 Min"),
    QStringLiteral("5 Mins"), QStringLiteral("10 Mins"), QStringLiteral("15 Mins"),
    QStringLiteral("30 Mins"), QStringLiteral("1 Hour")};

// Used twice, and both uses must agree: as the first number in selector 1024 and as the offset
// added when its position is sent. Position 0 stands for 3 seconds and position 57 for 60.
constexpr int kFirstInterval = 3;  // seconds; the interval selector starts here

// The read gives both times first, then both enables.
const Read kDelayRead{query(GetDelayTimeOption),
                      {{1005, fromTable(kDelayOffTexts), 1011},
                       {1006, fromTable(kDelayOnTexts), 1012},
                       {1001, fromTable(kEnableItems), 1009},
                       {1004, fromTable(kEnableItems), 1010}}};
const Read kRtcRead{query(GetRTCStatus), {{1007, fromTable(kEnableItems), 1013}}};
const Read kWakeUpTimeRead{query(GetAlarmTimer),
                           {{1008, formatted("%d"), 1014}, {1015, formatted("%d"), 1016},
                            {1017, formatted("%d"), 1018}}};
const Read kWatchdogRead{query(GetWatchdogConfig),
                         {{1020, fromTable(kEnableItems), 1021}, {1023, formatted("%d Sec"), 1024, kFirstInterval}}};

// Read-outs show what the device reports and the selectors beside them hold what a Set button will
// send; the reads on this page write to read-outs alone. The hour, minute and second selectors
// count from 0, so position and value are equal and need no offset, unlike the interval selector
// 1024.
Form form()
{
    return {
        group(QStringLiteral("Power On/Off Delay Timer (BIOS setup support)"), {7, 7, 452, 69}),
        label(QStringLiteral("Power Off Delay :"), {37, 28, 58, 8}),
        readOut(1001, {99, 24, 40, 14}),
        selector(1009, {144, 24, 48, 150}, kEnableItems),
        label(QStringLiteral("Power On Delay :"), {37, 48, 57, 8}),
        readOut(1004, {99, 46, 40, 14}),
        selector(1010, {144, 46, 48, 150}, kEnableItems),
        label(QStringLiteral("Delay Off Time :"), {210, 28, 53, 8}),
        readOut(1005, {267, 24, 40, 14}),
        selector(1011, {312, 24, 48, 150}, kDelayOffItems),
        label(QStringLiteral("Delay On Time :"), {210, 48, 52, 8}),
        readOut(1006, {267, 46, 40, 14}),
        selector(1012, {312, 46, 48, 150}, kDelayOnItems),
        button(1002, QStringLiteral("Set"), {377, 31, 50, 20}),
        group(QStringLiteral("RTC Wake Up Timer (BIOS setup support)"), {7, 83, 452, 74}),
        label(QStringLiteral("RTC Wake Up :"), {129, 104, 50, 8}),
        readOut(1007, {183, 101, 40, 14}),
        selector(1013, {228, 101, 48, 150}, kEnableItems),
        button(1003, QStringLiteral("Set"), {286, 97, 50, 20}),
        label(QStringLiteral("Timer Setting :"), {35, 130, 48, 8}),
        label(QStringLiteral("Hour :"), {91, 130, 21, 8}),
        readOut(1008, {116, 128, 24, 14}),
        selector(1014, {145, 128, 31, 150}, numbers(0, 23)),
        label(QStringLiteral("Min :"), {189, 130, 16, 8}),
        readOut(1015, {209, 128, 24, 14}),
        selector(1016, {238, 128, 31, 150}, numbers(0, 59)),
        label(QStringLiteral("Sec :"), {286, 131, 17, 8}),
        readOut(1017, {307, 128, 24, 14}),
        selector(1018, {336, 128, 31, 150}, numbers(0, 59)),
        button(1019, QStringLiteral("Set"), {379, 124, 50, 20}),
        group(QStringLiteral("Watchdog Timer"), {7, 162, 452, 66}),
        label(QStringLiteral("WDT :"), {146, 181, 21, 8}),
        readOut(1020, {172, 178, 40, 14}),
        selector(1021, {217, 178, 48, 150}, kEnableItems),
        button(1022, QStringLiteral("Set WDT"), {273, 174, 70, 20}),
        label(QStringLiteral("Time interval :"), {121, 207, 46, 8}),
        readOut(1023, {172, 204, 40, 14}),
        selector(1024, {217, 204, 48, 150}, numbers(kFirstInterval, 255)),
        button(1025, QStringLiteral("Set time interval"), {273, 200, 70, 20}),
    };
}

}  // namespace

CDialogConfigTab2::CDialogConfigTab2(QWidget* parent)
    : PageBase(parent)
{
    buildForm(form());

    setSequence({readAction(kDelayRead), readAction(kRtcRead), readAction(kWakeUpTimeRead),
                 readAction(kWatchdogRead)},
                {.stageGap = 50});

    // The delay's fields: off-delay, off-time, on-delay, on-time.
    onSetButton(1002, {"delay", {{1009, 0}, {1011, 1}, {1010, 2}, {1012, 3}},
                       QStringLiteral("Set Delay Time Option Success."),
                       QStringLiteral("Set Delay Time Option Failed!!!"), kDelayRead});
    onSetButton(1003, {"rtc-wakeup", {{1013, 0}}, QStringLiteral("Set RTC Control Success."),
                       QStringLiteral("Set RTC Control Failed!!!"), kRtcRead});
    // The three selectors give one wake-up time, sent whole.
    requireRead(1019, {1014, 1016, 1018});
    onClick(1019, [this] { setWakeUpTimer(); });
    onSetButton(1022, {"watchdog", {{1021, 0}},
                       QStringLiteral("Set Watchdog Control success."),
                       QStringLiteral("Set Watchdog Control failed!!!"), kWatchdogRead});
    onSetButton(1025, {"watchdog", {{1024, 1, kFirstInterval}},
                       QStringLiteral("Set Watchdog Timer success."),
                       QStringLiteral("Set Watchdog Timer failed!!!"), kWatchdogRead});
}

// The MCU's clock is set to the host's local time first, so the wake-up time
// means the same on both; without that the wake-up time is not sent.
void CDialogConfigTab2::setWakeUpTimer()
{
    const QTime now = QTime::currentTime();
    const int result = call([&] { return SetRTCTimer(now.hour(), now.minute(), now.second()); });
    if (result != 1) {
        report(failureReport(QStringLiteral("Set RTC Timer Failed!!!"), result));
        return;
    }
    set({command(SetAlarmTimer), {{1014}, {1016}, {1018}},
         QStringLiteral("Set Alarm Timer Success."), QStringLiteral("Set Alarm Timer Failed!!!"),
         readAction(kWakeUpTimeRead)});
}
