// SPDX-License-Identifier: MIT
// The System 1 page against the simulator: start sequence, table texts,
// live poll, "Get" and "Set", BIOS version.
#include "utility_fixture.h"

#include <QLabel>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace utility::testing {
namespace {

using System1 = UtilityTest;

// The level texts for startup option values 0, 2 and 3. The run of spaces between the two voltage
// pairs is part of the compared text.
const QString kLevel0 = QStringLiteral("11.5V / 10.5V       23.0V / 21.0V");
const QString kLevel2 = QStringLiteral("12.5V / 11.0V       25.0V / 22.0V");
const QString kLevel3 = QStringLiteral("12.5V / 11.5V       25.0V / 23.0V");

TEST_F(System1, StartSequenceShowsEveryValueThroughItsTable)
{
    struct Case {
        int mcu, ignition, voltageRaw, powerType, level;
        const char* texts[5];  // 1004, 1005, 1006, 1007, 1008
    };
    // The version is padded to two digits (7 gives 07, 200 stays 200), and the voltage is in
    // tenths of a volt: 123 gives 12.3 V, and 65535, the largest 16-bit value, gives 6553.5 V.
    // Values outside a table, such as ignition 255 or power type 4, must read "Undefined". A null
    // last text means that the level's text comes from the array below.
    const Case cases[] = {
        {7, 0, 0, 0, 0, {"HB257K07", "OFF", "0.0 V", "9~48V", nullptr}},
        {123, 1, 480, 1, 3, {"HB257K123", "ON", "48.0 V", "Reserved(9~48V)", nullptr}},
        {21, 2, 90, 2, 2, {"HB257K21", "Undefined", "9.0 V", "24V", nullptr}},
        {0, 255, 123, 3, 4, {"HB257K00", "Undefined", "12.3 V", "12V", "Undefined"}},
        {200, 1, 65535, 4, 255, {"HB257K200", "ON", "6553.5 V", "Undefined", "Undefined"}},
    };
    // Indexed by the raw level. Slot 1 is empty because no case uses level 1, and levels 4 and 255
    // carry their own text, so they don't index past the end.
    const QString levels[] = {kLevel0, {}, kLevel2, kLevel3};
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts[0]);
        simSet("set mcu_version " + std::to_string(c.mcu));
        simSet("set ignition " + std::to_string(c.ignition));
        simSet("set voltage_raw " + std::to_string(c.voltageRaw));
        simSet("set power_type " + std::to_string(c.powerType));
        simSet("set startup_option " + std::to_string(c.level));
        // The page has already run its start sequence, so the new raw values are read by running
        // it again.
        ASSERT_TRUE(rerunSequence(0));
        const int ids[] = {1004, 1005, 1006, 1007, 1008};
        for (int i = 0; i < 5; ++i) {
            const QString expected = c.texts[i] != nullptr ? QString::fromLatin1(c.texts[i])
                                                           : levels[c.level];
            EXPECT_EQ(text(0, ids[i]), expected) << ids[i];
        }
    }
}

TEST_F(System1, FailedReadsShowQuestionMarks)
{
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    // The BIOS version does not come from the simulator, so it must survive the loss of the device
    // while the five device values turn to "?".
    const QString bios = text(0, 1001);
    sim().stop();
    ASSERT_TRUE(rerunSequence(0));
    for (int id : {1004, 1005, 1006, 1007, 1008})
        EXPECT_EQ(text(0, id), QStringLiteral("?")) << id;
    EXPECT_EQ(text(0, 1001), bios);
}

TEST_F(System1, PollsIgnitionAndVoltageOnlyWhileShown)
{
    simSet("set ignition 0");
    simSet("set voltage_raw 120");
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    simSet("set ignition 1");
    simSet("set voltage_raw 245");
    // Nothing is clicked or rerun here, so the new values can reach the boxes through the page's
    // own poll alone.
    EXPECT_TRUE(waitForText(0, 1005, QStringLiteral("ON")));
    EXPECT_TRUE(waitForText(0, 1006, QStringLiteral("24.5 V")));

    selectTab(1);
    ASSERT_TRUE(waitForSequence(1));
    // Counted once the new page's start sequence is done; its reads would otherwise look like
    // polling.
    const std::string frames = sim().command("frames");
    simSet("set ignition 0");
    // Gives a poll that was still running time to send frames, which would change the count.
    QTest::qWait(800);
    EXPECT_EQ(sim().command("frames"), frames);
    // The device now says 0, yet the hidden page still shows the last value it polled.
    EXPECT_EQ(text(0, 1005), QStringLiteral("ON"));

    // Showing the page again must resume the poll, which then picks up the 0 set meanwhile.
    selectTab(0);
    EXPECT_TRUE(waitForText(0, 1005, QStringLiteral("OFF")));
}

TEST_F(System1, GetRereadsThePowerType)
{
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    simSet("set power_type 2");
    // Kept to compare after the click, because the status line already holds text at this point.
    const QString versionLine = status();
    click(0, 1002);
    EXPECT_EQ(text(0, 1007), QStringLiteral("24V"));
    EXPECT_EQ(status(), versionLine);  // a read reports nothing
}

TEST_F(System1, SetReportsAndRereadsTheLevel)
{
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    ASSERT_EQ(text(0, 1008), kLevel0);

    select(0, 1009, 2);
    click(0, 1003);
    EXPECT_EQ(status(), QStringLiteral("Set Startup Shutdown Option Success."));
    EXPECT_EQ(text(0, 1008), kLevel2);
    EXPECT_EQ(simGet("startup_option"), "2");

    // Refused by the MCU, or no item selected (the library rejects -1):
    // the failure text, and the box keeps the level read before.
    for (const auto& [selection, fault] : {std::pair{3, "fault ack 0 1"}, std::pair{-1, ""}}) {
        if (*fault != '\0')
            simSet(fault);
        select(0, 1009, selection);
        click(0, 1003);
        EXPECT_TRUE(reportsFailure(QStringLiteral("Set Startup Shutdown Option Failed!!!")));
        EXPECT_EQ(text(0, 1008), kLevel2);
    }
    EXPECT_EQ(simGet("startup_option"), "2");
}

// "Startup/Shutdown" over each column of levels, apart from the other one.
TEST_F(System1, EachLevelColumnHasItsOwnStartupShutdownHeading)
{
    openDialog();
    std::vector<QRect> texts;  // where each heading's text is drawn
    for (const QLabel* label : page(0)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (!label->text().contains(QStringLiteral("Startup/Shutdown")))
            continue;
        EXPECT_EQ(label->text(), QStringLiteral("Startup/Shutdown"));
        EXPECT_GE(label->width(), label->sizeHint().width());
        const int width = label->fontMetrics().horizontalAdvance(label->text());
        texts.push_back({label->geometry().center().x() - width / 2, label->y(), width, label->height()});
    }
    ASSERT_EQ(texts.size(), 2u);
    std::sort(texts.begin(), texts.end(), [](const QRect& a, const QRect& b) { return a.x() < b.x(); });
    const int tolerance = page(0)->units().x(4);
    const int ids[] = {1008, 1009};
    for (int column = 0; column < 2; ++column) {
        const QWidget* box = page(0)->findChild<QWidget*>(QString::number(ids[column]));
        ASSERT_NE(box, nullptr);
        EXPECT_NEAR(texts[column].center().x(), box->geometry().center().x(), tolerance) << ids[column];
    }
    EXPECT_GE(texts[1].left() - texts[0].right(), page(0)->units().x(8));
}

// Where the library reads the SMBIOS table from, named once before main
// (while the process has one thread): the environment must not change
// under the threads the tests start.
const std::string kBiosTablePath = [] {
    std::string path = "/tmp/krm5830-utility-smbios-" + std::to_string(::getpid());
    ::setenv("KRM5830_SMBIOS_TABLE", path.c_str(), 1);
    return path;
}();

// A minimal SMBIOS table: one BIOS structure naming string `versionString`
// (0: none) as its version, and the strings "Vendor" and `version`.
class BiosTable {
public:
    explicit BiosTable(const std::string& version, char versionString = 2)
    {
        std::vector<char> table = {0, 0x18, 0, 0, 1, versionString};
        table.resize(0x18, 0);
        for (const std::string& s : {std::string("Vendor"), version}) {
            table.insert(table.end(), s.begin(), s.end());
            table.push_back(0);
        }
        table.push_back(0);
        std::ofstream(kBiosTablePath, std::ios::binary).write(table.data(), table.size());
    }
    ~BiosTable() { ::unlink(kBiosTablePath.c_str()); }
};

TEST_F(System1, BiosVersionOrUnknown)
{
    struct Case {
        std::string version;
        char versionString;
        QString shown;
    };
    const Case cases[] = {
        {"R1.10", 2, QStringLiteral("R1.10")},
        // 32 characters do not fit the page's 32-byte buffer with its terminator.
        {std::string(32, 'v'), 2, QStringLiteral("unknown")},
        // The BIOS entry names no version, or a string the table lacks.
        {"R1.10", 0, QStringLiteral("unknown")},
        {"R1.10", 5, QStringLiteral("unknown")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString() + " for string " + std::to_string(c.versionString));
        BiosTable table(c.version, c.versionString);
        openDialog();
        EXPECT_EQ(text(0, 1001), c.shown);
        closeDialog();
    }
    // No table to read.
    openDialog();
    EXPECT_EQ(text(0, 1001), QStringLiteral("unknown"));
}

}  // namespace
}  // namespace utility::testing
