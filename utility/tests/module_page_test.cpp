// SPDX-License-Identifier: MIT
// The Module page against the simulator: reads of odd raw values, the rows
// of the shared connectors CN5 and CN23 by slot mode, the Set buttons and
// their failure paths.
#include "page_test.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

namespace utility::testing {
namespace {

constexpr int kModule = 3;

const std::vector<int> kWwanBoxes = {1001, 1004, 1005, 1006, 1007};
const std::vector<int> kWifiBoxes = {1008, 1015, 1017};
const std::vector<int> kBtBoxes = {1020, 1023, 1026};
const std::vector<int> kSimBoxes = {1028, 1029, 1032, 1033};

const SetButton kWwanSet{1002, {1009, 1010, 1011, 1012, 1013}, kWwanBoxes,
                         QStringLiteral("Set WWAN Control success."),
                         QStringLiteral("Set WWAN Control failed!!!"), "wwan_byte"};
const SetButton kWifiSet{1003, {1014, 1016, 1018}, kWifiBoxes,
                         QStringLiteral("Set WiFi Control success."),
                         QStringLiteral("Set WiFi Control failed!!!"), "wifi_byte"};
const SetButton kBtSet{1019, {1021, 1024, 1030}, kBtBoxes, QStringLiteral("Set BT Control success."),
                       QStringLiteral("Set BT Control failed!!!"), "bt_byte"};
const SetButton kGpsSet{1022, {1031}, {1027}, QStringLiteral("Set GPS Control success."),
                        QStringLiteral("Set GPS Control failed!!!"), "gps_byte"};
const SetButton kSimSet{1025, {1034, 1035, 1036, 1037}, kSimBoxes,
                        QStringLiteral("Set SIM Card Select Success."),
                        QStringLiteral("Set SIM Card Select Failed!!!"), "sim_byte"};
const std::vector<SetButton> kSetButtons = {kWwanSet, kWifiSet, kBtSet, kGpsSet, kSimSet};

// Label, read-out and selector of the rows on the shared connectors.
const std::vector<int> kWwan1Rows = {1038, 1001, 1009, 1043, 1028, 1034};
const std::vector<int> kCn5RadioRows = {1049, 1017, 1018, 1052, 1026, 1030};
const std::vector<int> kWwan4Rows = {1042, 1007, 1013, 1046, 1033, 1037};
const std::vector<int> kCn23RadioRows = {1048, 1015, 1016, 1051, 1023, 1024};
// Group boxes, buttons and a row of each group that no slot mode hides.
const std::vector<int> kAlwaysShown = {1054, 1055, 1056, 1057, 1058, 1002, 1003, 1019, 1022,
                                       1025, 1039, 1004, 1010, 1047, 1008, 1014, 1050, 1020,
                                       1021, 1053, 1027, 1031, 1045, 1032, 1036};

class ModulePage : public PageTest {
protected:
    void expectShown(const std::vector<int>& ids, bool shown)
    {
        for (int id : ids) {
            auto* widget =
                page(kModule)->findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
            ASSERT_NE(widget, nullptr) << id;
            EXPECT_EQ(widget->isVisibleTo(page(kModule)), shown) << "control " << id;
        }
    }

    // The rows as a CN5 mode and a CN23 mode show them (1: WiFi/Bluetooth).
    void expectRowsFor(bool cn5Radio, bool cn23Radio)
    {
        expectShown(kWwan1Rows, !cn5Radio);
        expectShown(kCn5RadioRows, cn5Radio);
        expectShown(kWwan4Rows, !cn23Radio);
        expectShown(kCn23RadioRows, cn23Radio);
        expectShown(kAlwaysShown, true);
    }

    void expectEveryRowShown()
    {
        for (const auto* ids : {&kWwan1Rows, &kCn5RadioRows, &kWwan4Rows, &kCn23RadioRows,
                                &kAlwaysShown})
            expectShown(*ids, true);
    }
};

TEST_F(ModulePage, StartSequenceShowsRawValuesThroughTheTables)
{
    const std::vector<ReadCase> cases = {
        // Only the wake-up bit of 0x55 is a WWAN flag.
        {{"set wwan_byte 0x55", "set wifi_byte 0x3A", "set bt_byte 0x05", "set gps_byte 2",
          "set sim_byte 0x0A"},
         {{1001, "Disable"}, {1004, "Disable"}, {1005, "Disable"}, {1006, "Enable"},
          {1007, "Disable"}, {1008, "Disable"}, {1015, "Enable"}, {1017, "Disable"},
          {1020, "Enable"}, {1023, "Disable"}, {1026, "Enable"}, {1027, "Undefined"},
          {1028, "SIM Card 1"}, {1029, "SIM Card 2"}, {1032, "SIM Card 1"}, {1033, "SIM Card 2"}}},
        {{"set wwan_byte 0xAA", "set wifi_byte 0xC7", "set bt_byte 0xF8", "set gps_byte 0",
          "set sim_byte 0xF5"},
         {{1001, "Enable"}, {1004, "Enable"}, {1005, "Enable"}, {1006, "Disable"},
          {1007, "Enable"}, {1008, "Enable"}, {1015, "Enable"}, {1017, "Enable"},
          {1020, "Disable"}, {1023, "Disable"}, {1026, "Disable"}, {1027, "Disable"},
          {1028, "SIM Card 2"}, {1029, "SIM Card 1"}, {1032, "SIM Card 2"}, {1033, "SIM Card 1"}}},
        {{"set gps_byte 255"}, {{1027, "Undefined"}}},
    };
    ASSERT_TRUE(openOnTab(kModule));
    expectStartSequenceShows(kModule, cases);
}

TEST_F(ModulePage, SlotModeShowsTheRowsOfTheModulesTheSharedConnectorsCarry)
{
    struct Case {
        const char* slotMode;  // bit 0: CN5, bit 3: CN23; other bits ignored
        bool cn5Radio;
        bool cn23Radio;
    };
    // Each case starts from the rows the one before left.
    const Case cases[] = {
        {"0x09", true, true},   {"0x00", false, false}, {"0x01", true, false},
        {"0x08", false, true},  {"0xF6", false, false}, {"0xFF", true, true},
    };
    openDialog();
    expectEveryRowShown();  // as the form defines it

    selectTab(kModule);
    ASSERT_TRUE(waitForSequence(kModule));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slotMode);
        simSet(std::string("set slot_mode_byte ") + c.slotMode);
        ASSERT_TRUE(rerunSequence(kModule));
        expectRowsFor(c.cn5Radio, c.cn23Radio);
    }
}

// Both shared connectors carrying WiFi/Bluetooth hide the WWAN1 row, whose
// selector had the focus when the page opened.
TEST_F(ModulePage, HidingTheFocusedRowLeavesTheFocusOnAControlThatTakesInput)
{
    simSet("set slot_mode_byte 0x09");
    openDialog();
    QApplication::setActiveWindow(&dialog());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog()));
    selectTab(kModule);
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("1009"));
    ASSERT_TRUE(waitForSequence(kModule));
    expectShown(kWwan1Rows, false);

    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->parentWidget(), page(kModule));
    EXPECT_EQ(focused->objectName(), QStringLiteral("1010"));
    for (auto* box : page(kModule)->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly))
        EXPECT_FALSE(box->hasSelectedText()) << box->objectName().toStdString();
}

TEST_F(ModulePage, UnansweredReadsShowQuestionMarksAndKeepTheRows)
{
    openDialog();
    // First run without answers: every row stays as the form has it.
    simSet("silent on");
    selectTab(kModule);
    ASSERT_TRUE(waitForSequence(kModule));
    for (const auto* boxes : {&kWwanBoxes, &kWifiBoxes, &kBtBoxes, &kSimBoxes})
        for (int box : *boxes)
            EXPECT_EQ(text(kModule, box), QStringLiteral("?")) << box;
    EXPECT_EQ(text(kModule, 1027), QStringLiteral("?"));
    expectEveryRowShown();

    // A later unanswered run keeps what the last answered one set.
    simSet("silent off");
    simSet("set slot_mode_byte 0x01");
    ASSERT_TRUE(waitForLink());
    ASSERT_TRUE(rerunSequence(kModule));
    expectRowsFor(true, false);
    simSet("silent on");
    simSet("set slot_mode_byte 0x08");
    ASSERT_TRUE(rerunSequence(kModule));
    expectRowsFor(true, false);
}

TEST_F(ModulePage, SetButtonsSendTheSelectionsAndReadBack)
{
    // Both shared connectors carry WiFi/Bluetooth, so the WWAN1 and WWAN4
    // rows are hidden; their selectors are sent all the same.
    simSet("set slot_mode_byte 0x09");
    simSet("set wwan_byte 0");
    simSet("set wifi_byte 0x28");  // two of the further flags on
    simSet("set bt_byte 0");
    simSet("set gps_byte 1");
    simSet("set sim_byte 0x0F");
    ASSERT_TRUE(openOnTab(kModule));
    expectShown(kWwan1Rows, false);

    expectSet(kModule, kWwanSet, {{1009, 1}, {1010, 1}, {1011, 1}, {1012, 0}, {1013, 1}}, 0xAA,
              {{1001, "Enable"}, {1004, "Enable"}, {1005, "Enable"}, {1006, "Disable"},
               {1007, "Enable"}});
    expectSet(kModule, kWwanSet, {{1009, 0}, {1010, 0}, {1011, 0}, {1012, 1}, {1013, 0}}, 0x10,
              {{1001, "Disable"}, {1004, "Disable"}, {1005, "Disable"}, {1006, "Enable"},
               {1007, "Disable"}});
    // The three further WiFi flags keep what the MCU holds.
    expectSet(kModule, kWifiSet, {{1014, 1}, {1016, 1}, {1018, 1}}, 0x2F, {{1008, "Enable"}, {1015, "Enable"}, {1017, "Enable"}});
    expectSet(kModule, kWifiSet, {{1014, 0}, {1016, 0}, {1018, 0}}, 0x28,
              {{1008, "Disable"}, {1015, "Disable"}, {1017, "Disable"}});
    expectSet(kModule, kBtSet, {{1021, 1}, {1024, 1}, {1030, 1}}, 0x07, {{1020, "Enable"}, {1023, "Enable"}, {1026, "Enable"}});
    expectSet(kModule, kBtSet, {{1021, 1}, {1024, 0}, {1030, 1}}, 0x05,
              {{1020, "Enable"}, {1023, "Disable"}, {1026, "Enable"}});
    expectSet(kModule, kGpsSet, {{1031, 0}}, 0, {{1027, "Disable"}});
    expectSet(kModule, kSimSet, {{1034, 0}, {1035, 0}, {1036, 0}, {1037, 0}}, 0x00,
              {{1028, "SIM Card 1"}, {1029, "SIM Card 1"}, {1032, "SIM Card 1"}, {1033, "SIM Card 1"}});
    expectSet(kModule, kSimSet, {{1034, 0}, {1035, 1}, {1036, 0}, {1037, 1}}, 0x0A,
              {{1028, "SIM Card 1"}, {1029, "SIM Card 2"}, {1032, "SIM Card 1"}, {1033, "SIM Card 2"}});
}

TEST_F(ModulePage, RefusedSetsReportFailureAndKeepTheBoxes)
{
    ASSERT_TRUE(openOnTab(kModule));
    expectRefusedSets(kModule, kSetButtons);
}

TEST_F(ModulePage, WithoutDeviceSetsFailAndTheBoxesStay)
{
    ASSERT_TRUE(openOnTab(kModule));
    sim().stop();
    for (const SetButton& button : kSetButtons)
        expectFailedSet(kModule, button);
}

TEST_F(ModulePage, LoadDefaultRereadsAtOnceWhileShown)
{
    simSet("set gps_byte 0");
    ASSERT_TRUE(openOnTab(kModule));
    EXPECT_EQ(text(kModule, 1027), QStringLiteral("Disable"));
    clickDialogButton(1002);
    EXPECT_TRUE(waitForText(kModule, 1027, QStringLiteral("Enable")));
}

}  // namespace
}  // namespace utility::testing
