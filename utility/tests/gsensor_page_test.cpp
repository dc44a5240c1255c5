// SPDX-License-Identifier: MIT
// The G-Sensor page against the simulator: selector, start sequence and
// register table, the X, Y, Z poll, single reads and writes with the box's
// hex value, and the failure paths.
#include "page_test.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace utility::testing {
namespace {

constexpr int kPage = 4;
// The page switched to when the G-Sensor page has to be hidden; it has no start sequence that
// would add frames of its own.
constexpr int kEventPage = 5;

const QString kWriteSuccess = QStringLiteral("Set Gsensor Data Success.");
const QString kWriteFailure = QStringLiteral("Set Gsensor Data Failed!!!");
const QString kTableSuccess = QStringLiteral("Get all Gsensor Data Success.");
const QString kTableFailure = QStringLiteral("Get all Gsensor Data Failed!!!");

// Same format as the page's boxes and table cells, trailing space included: 10 gives "0A ".
QString byteText(int value)
{
    return QString::asprintf("%02X ", value);
}

class GsensorPage : public PageTest {
protected:
    // Opens the dialog and records every report of the page.
    void openPage()
    {
        openDialog();
        // Connected before a test selects the tab, so the reports of the start sequence are
        // recorded as well.
        QObject::connect(page(kPage), &PageBase::reported,
                         [this](const QString& text) { reports_.push_back(text); });
    }

    QTreeWidget* table()
    {
        // The page's widgets carry their control number as object name.
        return page(kPage)->findChild<QTreeWidget*>(QStringLiteral("1059"),
                                                     Qt::FindDirectChildrenOnly);
    }
    QStringList row(int index)
    {
        QStringList texts;
        // An index past the end gives a null item and thus an empty list, so a comparison fails
        // instead of crashing.
        const QTreeWidgetItem* item = table()->topLevelItem(index);
        for (int column = 0; item != nullptr && column < item->columnCount(); ++column)
            texts << item->text(column);
        return texts;
    }
    void setBox(int id, const QString& value)
    {
        page(kPage)->findChild<QLineEdit*>(QString::number(id))->setText(value);
    }
    // Asks the simulator directly, past the page, so a test can tell what the device holds from
    // what the page shows. The reply must be a decimal number, or std::stoi throws.
    int registerValue(int reg) { return std::stoi(simGet("gsensor " + std::to_string(reg))); }
    void setRegister(int reg, int value)
    {
        simSet("set gsensor " + std::to_string(reg) + " " + std::to_string(value));
    }

    std::vector<QString> reports_;
};

TEST_F(GsensorPage, SelectorListsThirtyRegistersFromPowerCtl)
{
    openPage();
    auto* combo = page(kPage)->findChild<QComboBox*>(QStringLiteral("1009"));
    ASSERT_NE(combo, nullptr);
    EXPECT_FALSE(combo->isEditable());
    // DEVID plus the 29 registers from 29 to 57; the reserved range has no entry here.
    ASSERT_EQ(combo->count(), 30);
    EXPECT_EQ(combo->currentText(), QStringLiteral("45 : POWER_CTL"));
    // From index 1 on, the register is the index plus 28, so the preselected index 17 is register
    // 45. The data registers appear here as DATA_X0, but in the table as DATAX0.
    const std::pair<int, const char*> items[] = {
        {0, "00 : DEVID"}, {1, "29 : THRESH_TAP"}, {6, "34 : Latent"},
        {22, "50 : DATA_X0"}, {27, "55 : DATA_Z1"}, {29, "57 : FIFO_STATUS"}};
    for (const auto& [index, item] : items)
        EXPECT_EQ(combo->itemText(index), QString::fromLatin1(item));
    EXPECT_EQ(text(kPage, 1004), QStringLiteral("0A"));
    ASSERT_NE(table(), nullptr);
    // The page has not been shown yet, so its start sequence has not filled the table.
    EXPECT_EQ(table()->topLevelItemCount(), 0);
    EXPECT_EQ(table()->headerItem()->text(4), QStringLiteral("Description"));
}

TEST_F(GsensorPage, StartSequenceWritesPowerCtlReadsItAndFillsTheTable)
{
    // Odd raw values: bytes that travel escaped, and the extremes.
    const std::pair<int, int> raw[] = {{0, 0xF0}, {29, 0xF3}, {43, 0xFF}, {45, 0x00},
                                       {50, 0xF1}, {57, 0x80}};
    for (const auto& [reg, value] : raw)
        setRegister(reg, value);
    openPage();
    selectTab(kPage);
    ASSERT_TRUE(waitForSequence(kPage));

    // Two reports for three stages: the write and the table refresh report, while the single read
    // in between just fills its box.
    EXPECT_EQ(reports_, (std::vector<QString>{kWriteSuccess, kTableSuccess}));
    // The register was set to 0x00 above, so 0x0A can only come from the start sequence writing
    // the box's default.
    EXPECT_EQ(registerValue(45), 0x0A);
    EXPECT_EQ(text(kPage, 1001), QStringLiteral("0A "));

    // DEVID, the reserved row and the 29 registers of the block read.
    ASSERT_EQ(table()->topLevelItemCount(), 31);
    EXPECT_EQ(row(0), (QStringList{"0", "DEVID", "R", "F0 ", "Device ID"}));
    EXPECT_EQ(row(1), (QStringList{"1~28", "Reserved", "", "", "Reserved; do not access"}));
    EXPECT_EQ(row(2), (QStringList{"29", "THRESH_TAP", "R/W", "F3 ", "Tap threshold"}));
    EXPECT_EQ(row(12), (QStringList{"39", "ACT_INACT_CTL", "R/W", "00 ",
                                    "Axis enable control for activity and inactivity detection"}));
    EXPECT_EQ(row(16), (QStringList{"43", "ACT_TAP_STATUS", "R", "FF ",
                                    "Source of single tap/double tap"}));
    EXPECT_EQ(row(23), (QStringList{"50", "DATAX0", "R", "F1 ", "X-Axis Data 0"}));
    EXPECT_EQ(row(30), (QStringList{"57", "FIFO_STATUS", "R", "80 ", "FIFO status"}));
    // The reserved row shifts the numbering: row 2 is register 29 and row 30 is register 57. Row
    // 18, register 45, must show the value just written, which needs the write to come before the
    // table read.
    for (int r = 2; r < 31; ++r) {
        EXPECT_EQ(row(r).value(0), QString::number(27 + r)) << "row " << r;
        EXPECT_EQ(row(r).value(3), byteText(registerValue(27 + r))) << "row " << r;
    }

    // Shown again, the page neither writes nor reads its table again; Load
    // Default does not change that.
    selectTab(0);
    selectTab(kPage);
    clickDialogButton(1002);
    // Leaves time for stages that lie 100 ms apart, so a sequence started again would show up as
    // further reports.
    QTest::qWait(300);
    EXPECT_EQ(reports_.size(), 2u);
    EXPECT_EQ(table()->topLevelItemCount(), 31);
}

TEST_F(GsensorPage, PollShowsSignedLittleEndianAxesWhileShown)
{
    const int first[] = {0x34, 0x12, 0x00, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 6; ++i)
        setRegister(50 + i, first[i]);
    openPage();
    // The System 1 page's start sequence runs to its end even when hidden.
    ASSERT_TRUE(waitForSequence(0));
    selectTab(kPage);
    EXPECT_TRUE(waitForText(kPage, 1005, QStringLiteral("4660 counts")));
    EXPECT_TRUE(waitForText(kPage, 1006, QStringLiteral("-256 counts")));
    EXPECT_TRUE(waitForText(kPage, 1007, QStringLiteral("-1 counts")));

    // Hidden, the page's poll sends nothing.
    selectTab(kEventPage);
    const int second[] = {0x10, 0x00, 0xF0, 0xFF, 0x00, 0x01};
    for (int i = 0; i < 6; ++i)
        setRegister(50 + i, second[i]);
    const long sent = frames();
    QTest::qWait(700);
    EXPECT_EQ(frames(), sent);
    EXPECT_EQ(text(kPage, 1005), QStringLiteral("4660 counts"));

    selectTab(kPage);
    EXPECT_TRUE(waitForText(kPage, 1005, QStringLiteral("16 counts")));
    EXPECT_TRUE(waitForText(kPage, 1006, QStringLiteral("-16 counts")));
    EXPECT_TRUE(waitForText(kPage, 1007, QStringLiteral("256 counts")));
}

TEST_F(GsensorPage, WriteAndReadUseTheSelectedRegisterAndTheBoxValue)
{
    struct Case {
        int index;
        const char* input;
        int reg;
        int written;
    };
    const Case cases[] = {
        {17, "0xFF", 45, 0xFF}, {1, "ff", 29, 0xFF},      {2, "FF", 30, 0xFF},
        {3, "0", 31, 0x00},     {4, "1f", 32, 0x1F},      {5, "23", 33, 0x23},
        {6, "F", 34, 0x0F},     {7, "0XF0", 35, 0xF0},    {8, "0A", 36, 0x0A},
        {22, "f3", 50, 0xF3},   {28, "01", 56, 0x01},     {29, "0x80", 57, 0x80},
    };
    openPage();
    selectTab(kPage);
    ASSERT_TRUE(waitForSequence(kPage));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        select(kPage, 1009, c.index);
        setBox(1004, QString::fromUtf8(c.input));
        click(kPage, 1003);
        EXPECT_EQ(status(), kWriteSuccess);
        EXPECT_EQ(registerValue(c.reg), c.written);
        // What the sensor now holds, next to its register and in the table
        // (rows 2 to 30 are registers 29 to 57).
        EXPECT_EQ(text(kPage, 1001), byteText(c.written));
        EXPECT_EQ(row(c.reg - 27).value(3), byteText(c.written));
        EXPECT_EQ(table()->topLevelItemCount(), 31);

        setRegister(c.reg, c.written ^ 0x5A);
        click(kPage, 1002);
        EXPECT_EQ(text(kPage, 1001), byteText(c.written ^ 0x5A));
    }

    // Register 0 can be read but not written.
    select(kPage, 1009, 0);
    setBox(1004, QStringLiteral("11"));
    click(kPage, 1003);
    EXPECT_TRUE(reportsFailure(kWriteFailure));
    EXPECT_EQ(registerValue(0), 0xE5);
    click(kPage, 1002);
    EXPECT_EQ(text(kPage, 1001), QStringLiteral("E5 "));
}

TEST_F(GsensorPage, AValueReadStaysWithItsRegister)
{
    setRegister(45, 0x0A);
    setRegister(49, 0x03);
    openPage();
    selectTab(kPage);
    ASSERT_TRUE(waitForSequence(kPage));
    ASSERT_EQ(text(kPage, 1001), QStringLiteral("0A "));
    // Another register selected: the box no longer shows a value that looks
    // like that register's, until it is read.
    select(kPage, 1009, 21);
    EXPECT_EQ(text(kPage, 1001), QString());
    setRegister(49, 0x0B);
    click(kPage, 1002);
    EXPECT_EQ(text(kPage, 1001), QStringLiteral("0B "));

    // A write the sensor refuses reads nothing back and leaves the table.
    setRegister(49, 0x0C);
    simSet("fault ack 0 1");
    click(kPage, 1003);
    EXPECT_TRUE(reportsFailure(kWriteFailure));
    EXPECT_EQ(text(kPage, 1001), QStringLiteral("0B "));
    EXPECT_EQ(row(22).value(3), QStringLiteral("03 "));  // as the start sequence read it
}

TEST_F(GsensorPage, TabOrderFollowsTheRegisterRowThenTheTableAndTheReadings)
{
    openPage();
    selectTab(kPage);
    QWidget* first = page(kPage)->findChild<QWidget*>(QStringLiteral("1009"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(first, nullptr);
    QStringList order;
    QWidget* next = first;
    for (int step = 0; step < 1000 && order.size() < 10; ++step, next = next->nextInFocusChain()) {
        if (next->parentWidget() == page(kPage) && (next->focusPolicy() & Qt::TabFocus) != 0)
            order << next->objectName();
    }
    EXPECT_EQ(order, (QStringList{"1009", "1002", "1001", "1004", "1003", "1059", "1019", "1005",
                                  "1006", "1007"}));
}

TEST_F(GsensorPage, FailedCallsShowQuestionMarkAndFailureReports)
{
    openPage();
    selectTab(kPage);
    ASSERT_TRUE(waitForSequence(kPage));
    ASSERT_EQ(table()->topLevelItemCount(), 31);

    // A refresh whose first read fails leaves the list empty; a single read
    // cut short shows "?".
    simSet("fault noreply 1");
    click(kPage, 1019);
    EXPECT_EQ(status(), kTableFailure);
    EXPECT_EQ(table()->topLevelItemCount(), 0);
    simSet("fault badcount 1");
    click(kPage, 1002);
    EXPECT_EQ(text(kPage, 1001), QStringLiteral("?"));
    simSet("fault ack 0 1");
    click(kPage, 1003);
    EXPECT_TRUE(reportsFailure(kWriteFailure));

    // With no register selected (only possible from code) nothing goes out.
    select(kPage, 1009, -1);
    const long sent = frames();
    click(kPage, 1003);
    EXPECT_TRUE(reportsFailure(kWriteFailure));
    click(kPage, 1002);
    EXPECT_EQ(text(kPage, 1001), QStringLiteral("?"));
    EXPECT_EQ(frames(), sent);
}

TEST_F(GsensorPage, WithoutDeviceTheStartSequenceFailsQuietly)
{
    openPage();
    sim().stop();
    selectTab(kPage);
    ASSERT_TRUE(waitForSequence(kPage));
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_TRUE(reports_[0].startsWith(kWriteFailure + QStringLiteral(" \u2014 "))) << reports_[0].toStdString();
    EXPECT_EQ(reports_[1], kTableFailure);
    EXPECT_EQ(text(kPage, 1001), QStringLiteral("?"));
    EXPECT_EQ(table()->topLevelItemCount(), 0);
    // A failed poll alone leaves X, Y, Z as they are; here the link is gone
    // for good, and values that may be stale show "?".
    for (int id : {1005, 1006, 1007})
        EXPECT_TRUE(waitForText(kPage, id, QStringLiteral("?"))) << id;
}

}  // namespace
}  // namespace utility::testing
