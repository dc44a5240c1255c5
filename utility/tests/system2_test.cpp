// SPDX-License-Identifier: MIT
// The System 2 page against the simulator: selectors, start sequence, table
// texts, the five Set buttons and their failures.
#include "utility_fixture.h"

#include <QComboBox>
#include <QTime>

#include <set>

namespace utility::testing {
namespace {

using System2 = UtilityTest;

// Drives the dialog's second tab against the simulator, addressing widgets by numeric id through
// the fixture's select, click and text helpers. Apart from the selector check, each test shows the
// tab and waits for its start sequence before it reruns that sequence or presses a button. The Set
// rows in setCases() serve both the success test and the refusal test. The device keeps its state
// from row to row within a test, so the order of rows is part of what they expect.
constexpr int kPage = 1;

TEST_F(System2, SelectorsHoldTheirItemsInCodeOrder)
{
    struct Case {
        int id;
        int count;
        const char* first;
        const char* last;
    };
    // Item counts follow from the ends of each range: 1024 starts at 3, not 0, so 3 to 255 makes
    // 255 - 3 + 1 = 253 items.
    const Case cases[] = {
        {1009, 2, "Disable", "Enable"}, {1011, 8, "20 Sec", "18 Hours"},
        {1012, 8, "10 Sec", "1 Hour"},  {1014, 24, "0", "23"},
        {1016, 60, "0", "59"},          {1018, 60, "0", "59"},
        {1024, 253, "3", "255"},
    };
    openDialog();
    for (const Case& c : cases) {
        // Widgets carry their decimal id as object name; a missing one must end the test here,
        // since the pointer is used right below.
        auto* combo = page(kPage)->findChild<QComboBox*>(QString::number(c.id));
        ASSERT_NE(combo, nullptr) << c.id;
        EXPECT_EQ(combo->count(), c.count) << c.id;
        EXPECT_EQ(combo->itemText(0), QString::fromLatin1(c.first)) << c.id;
        EXPECT_EQ(combo->itemText(c.count - 1), QString::fromLatin1(c.last)) << c.id;
        EXPECT_EQ(combo->currentIndex(), 0) << c.id;
    }
    auto* delayOn = page(kPage)->findChild<QComboBox*>(QStringLiteral("1012"));
    // The selector spells this item without a space, while box 1006 shows "1 Min" for the same
    // position.
    EXPECT_EQ(delayOn->itemText(2), QStringLiteral("1Min"));
}

TEST_F(System2, StartSequenceShowsEveryValueThroughItsTable)
{
    struct Case {
        const char* setup[4];       // raw device values
        const char* texts[10];      // 1005 1006 1001 1004 1007 1008 1015 1017 1020 1023
    };
    // In delay_byte the low three bits pick the 1005 text, the next three the 1006 text, and bits
    // 6 and 7 switch 1001 and 1004: 0x50 gives 0, 2, on, off, hence "20 sec", "1 Min", Enable,
    // Disable. Values a row does not set carry over, as alarm hour 23 does into the later rows, so
    // rows cannot be reordered freely.
    const Case cases[] = {
        {{"set delay_byte 0xC1", "set rtc_enable 1", "set alarm_h 23", "set watchdog_timeout 255"},
         {"1 Min", "10 sec", "Enable", "Enable", "Enable", "23", "0", "0", "Disable", "255 Sec"}},
        {{"set delay_byte 0x3F", "set rtc_enable 2", "set alarm_m 59", "set watchdog_enable 1"},
         {"18 Hours", "1 Hour", "Disable", "Disable", "Undefined", "23", "59", "0", "Enable",
          "255 Sec"}},
        {{"set delay_byte 0x50", "set rtc_enable 0", "set alarm_s 7", "set watchdog_timeout 3"},
         {"20 sec", "1 Min", "Enable", "Disable", "Disable", "23", "59", "7", "Enable", "3 Sec"}},
    };
    const int ids[] = {1005, 1006, 1001, 1004, 1007, 1008, 1015, 1017, 1020, 1023};
    openDialog();
    selectTab(kPage);
    ASSERT_TRUE(waitForSequence(kPage));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup[0]);
        for (const char* line : c.setup)
            simSet(line);
        ASSERT_TRUE(rerunSequence(kPage));
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(text(kPage, ids[i]), QString::fromLatin1(c.texts[i])) << ids[i];
    }

    // With the simulator stopped the reads fail, and each box must give up its last value for a
    // question mark. This has to follow the rows above, which need a live device.
    sim().stop();
    ASSERT_TRUE(rerunSequence(kPage));
    for (int id : ids)
        EXPECT_EQ(text(kPage, id), QStringLiteral("?")) << id;
}

// One Set button's script: what to select before the click, the status text for either outcome,
// and the boxes that are read again after a success and must stay unchanged after a refusal.
struct SetCase {
    int button;
    std::vector<std::pair<int, int>> selections;  // selector id, position
    QString success;
    QString failure;
    std::vector<std::pair<int, QString>> reread;  // box id, text after success
};

const std::vector<SetCase>& setCases()
{
    // The 1022 row must precede 1025, which expects the watchdog still enabled. Position 252 in
    // selector 1024 stands for 252 + 3 = 255 seconds. The 1019 failure text names the RTC because
    // the clock is set first and its refusal ends the operation.
    static const std::vector<SetCase> cases = {
        {1002,
         {{1011, 4}, {1009, 1}, {1012, 2}, {1010, 0}},
         QStringLiteral("Set Delay Time Option Success."),
         QStringLiteral("Set Delay Time Option Failed!!!"),
         {{1005, QStringLiteral("30 Mins")},
          {1006, QStringLiteral("1 Min")},
          {1001, QStringLiteral("Enable")},
          {1004, QStringLiteral("Disable")}}},
        {1003, {{1013, 1}}, QStringLiteral("Set RTC Control Success."),
         QStringLiteral("Set RTC Control Failed!!!"), {{1007, QStringLiteral("Enable")}}},
        {1019,
         {{1014, 23}, {1016, 45}, {1018, 7}},
         QStringLiteral("Set Alarm Timer Success."),
         QStringLiteral("Set RTC Timer Failed!!!"),
         {{1008, QStringLiteral("23")}, {1015, QStringLiteral("45")}, {1017, QStringLiteral("7")}}},
        {1022, {{1021, 1}}, QStringLiteral("Set Watchdog Control success."),
         QStringLiteral("Set Watchdog Control failed!!!"),
         {{1020, QStringLiteral("Enable")}, {1023, QStringLiteral("60 Sec")}}},
        {1025, {{1024, 252}}, QStringLiteral("Set Watchdog Timer success."),
         QStringLiteral("Set Watchdog Timer failed!!!"),
         {{1020, QStringLiteral("Enable")}, {1023, QStringLiteral("255 Sec")}}},
    };
    return cases;
}

TEST_F(System2, SetButtonsReportAndReread)
{
    // The 1022 row changes only the enable flag, so the "60 Sec" it expects must already be in the
    // device.
    simSet("set delay_byte 0");
    simSet("set watchdog_timeout 60");
    openDialog();
    selectTab(kPage);
    ASSERT_TRUE(waitForSequence(kPage));
    for (const SetCase& c : setCases()) {
        SCOPED_TRACE(c.button);
        for (const auto& [selector, position] : c.selections)
            select(kPage, selector, position);
        // Taken before the click so that an hour change during the exchange is accepted: from
        // 13:59:59 on, both 13 and 14 would match.
        const QTime before = QTime::currentTime();
        click(kPage, c.button);
        EXPECT_EQ(status(), c.success);
        for (const auto& [box, expected] : c.reread)
            EXPECT_EQ(text(kPage, box), expected) << box;
        if (c.button == 1019) {
            // The MCU's clock now runs on the host's local time.
            const std::set<std::string> hours = {std::to_string(before.hour()),
                                                 std::to_string(QTime::currentTime().hour())};
            EXPECT_TRUE(hours.count(simGet("rtc_h"))) << simGet("rtc_h");
        }
    }
    EXPECT_EQ(simGet("watchdog_timeout"), "255");
}

TEST_F(System2, RefusedSetsReportFailureAndReadNothing)
{
    openDialog();
    selectTab(kPage);
    ASSERT_TRUE(waitForSequence(kPage));
    for (const SetCase& c : setCases()) {
        SCOPED_TRACE(c.button);
        // The texts before the click are the expected result, since a refused Set must not touch
        // the boxes.
        std::vector<QString> before;
        for (const auto& [box, unused] : c.reread)
            before.push_back(text(kPage, box));
        for (const auto& [selector, position] : c.selections)
            select(kPage, selector, position);
        simSet("fault ack 0 1");
        click(kPage, c.button);
        EXPECT_TRUE(reportsFailure(c.failure));
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(text(kPage, c.reread[i].first), before[i]);
        // Keeps anything left of the fault from reaching the next row.
        simSet("fault clear");
    }
    // The wake-up time is not sent after a refused clock setting.
    EXPECT_EQ(simGet("alarm_h"), "0");
}

TEST_F(System2, EmptySelectionSendsNothing)
{
    openDialog();
    selectTab(kPage);
    ASSERT_TRUE(waitForSequence(kPage));
    // The System 1 page's reads, begun at start, end first.
    ASSERT_TRUE(waitForSequence(0));
    // Counted once both pages' sequences have ended, because their reads would add frames. The
    // final check compares totals: the three clicks in the loop must add none, the wake-up button
    // exactly one. substr(3) skips the three characters ahead of the number.
    const std::string frames = sim().command("frames");
    const std::pair<int, int> cases[] = {{1024, 1025}, {1021, 1022}, {1013, 1003}};
    for (const auto& [selector, buttonId] : cases) {
        select(kPage, selector, -1);
        click(kPage, buttonId);
        // Case is ignored because button 1003 reports "Failed!!!" and the watchdog buttons
        // "failed!!!".
        EXPECT_TRUE(status().contains(QStringLiteral("failed!!! \u2014 Nothing is selected; nothing was sent"),
                                      Qt::CaseInsensitive))
            << status().toStdString();
    }
    // The wake-up button sets the clock, then the library rejects the time.
    select(kPage, 1014, -1);
    // The clock step succeeds here, so the failure names the alarm timer, unlike the refused clock
    // in setCases().
    click(kPage, 1019);
    EXPECT_TRUE(reportsFailure(QStringLiteral("Set Alarm Timer Failed!!!")));
    // Only the clock setting reached the device.
    EXPECT_EQ(std::stoi(sim().command("frames").substr(3)), std::stoi(frames.substr(3)) + 1);
}

}  // namespace
}  // namespace utility::testing
