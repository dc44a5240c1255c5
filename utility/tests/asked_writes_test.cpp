// SPDX-License-Identifier: MIT
// The utility writes only what the technician asked for: selectors hold no
// free text and start at the values read, a Set changes only what was
// changed, the G-Sensor value box takes one byte or nothing, a reconnect
// re-reads without writing, and every Set's outcome is in view.
#include "link_watch.h"
#include "page_test.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

namespace utility::testing {
namespace {

constexpr int kSystem2 = 1;
constexpr int kIo = 2;
constexpr int kModule = 3;
constexpr int kGSensor = 4;

class AskedWrites : public PageTest {
protected:
    ::testing::AssertionResult waitForNotice(bool shown)
    {
        if (QTest::qWaitFor([&] { return dialog().linkNotice()->isVisible() == shown; }, kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the notice is still " << (shown ? "hidden" : "shown");
    }
    void setValueBox(const QString& text)
    {
        page(kGSensor)->findChild<QLineEdit*>(QStringLiteral("1004"), Qt::FindDirectChildrenOnly)->setText(text);
    }
    int registerValue(int reg) { return std::stoi(simGet("gsensor " + std::to_string(reg))); }
};

TEST_F(AskedWrites, SelectorsAreListsWithoutFreeText)
{
    openDialog();
    for (int position = 0; position < CKRM5830_UtilityDlg::kPageCount; ++position) {
        for (const QComboBox* combo : page(position)->findChildren<QComboBox*>()) {
            EXPECT_FALSE(combo->isEditable()) << "page " << position << " control "
                                              << combo->objectName().toStdString();
        }
    }
}

// Only one selector of the row changes; the others stand at what the
// device holds, so the Set gives them back unchanged.
TEST_F(AskedWrites, ASetChangesOnlyTheSelectorTheTechnicianChanged)
{
    struct Case {
        int page;
        std::vector<std::string> device;
        int changed;             // the one selector moved
        int button;
        std::vector<int> kept;   // read-outs of the row's other settings
    };
    const Case cases[] = {
        // Power Off/On Delay enabled, off time 30 Mins, on time 5 Mins.
        {kSystem2, {"set delay_byte 0xFF"}, 1012, 1002, {1001, 1004, 1005}},
        {kSystem2, {"set delay_byte 0x4B"}, 1012, 1002, {1001, 1004, 1005}},
        {kSystem2, {"set watchdog_timeout 60"}, 1021, 1022, {1023}},
        {kIo, {"set gpo_byte 0x05"}, 1009, 1002, {1004, 1005, 1006}},
        {kIo, {"set led_byte 0x16"}, 1013, 1019, {1023, 1026, 1027}},
        {kModule, {"set wwan_byte 0x12"}, 1009, 1002, {1004, 1005, 1006, 1007}},
        {kModule, {"set sim_byte 0x0A"}, 1034, 1025, {1029, 1032, 1033}},
    };
    openDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device.front());
        for (const std::string& line : c.device)
            simSet(line);
        selectTab(c.page);
        ASSERT_TRUE(rerunSequence(c.page));
        const std::vector<QString> before = texts(c.page, c.kept);
        auto* combo = page(c.page)->findChild<QComboBox*>(QString::number(c.changed),
                                                          Qt::FindDirectChildrenOnly);
        ASSERT_NE(combo, nullptr);
        select(c.page, c.changed, (combo->currentIndex() + 1) % combo->count());
        click(c.page, c.button);
        EXPECT_TRUE(status().endsWith(QStringLiteral("uccess."), Qt::CaseInsensitive))
            << status().toStdString();
        EXPECT_EQ(texts(c.page, c.kept), before);
    }
    // The interval selector stands at the timeout read (60 s), not at 3 s.
    selectTab(kSystem2);
    click(kSystem2, 1025);
    EXPECT_EQ(simGet("watchdog_timeout"), "60");
}

TEST_F(AskedWrites, TheValueBoxTakesOneByteOrSendsNothing)
{
    constexpr int kDataFormat = 49;
    constexpr int kDataFormatIndex = 21;
    openDialog();
    selectTab(kGSensor);
    ASSERT_TRUE(waitForSequence(kGSensor));
    select(kGSensor, 1009, kDataFormatIndex);
    simSet("set gsensor 49 3");
    for (const char* text : {"100", "ZZ", "1,5", "", "0x", "0x100", "-1", "F F"}) {
        SCOPED_TRACE(text);
        const long sent = frames();
        setValueBox(QString::fromLatin1(text));
        click(kGSensor, 1003);
        EXPECT_TRUE(status().startsWith(QStringLiteral("Set Gsensor Data Failed!!! \u2014 ")))
            << status().toStdString();
        EXPECT_TRUE(status().contains(QStringLiteral("nothing was sent")));
        EXPECT_EQ(frames(), sent);
        EXPECT_EQ(registerValue(kDataFormat), 3);
    }
    const std::pair<const char*, int> accepted[] = {{"0x7", 0x07}, {"7f", 0x7F}, {" 0XAB ", 0xAB}};
    for (const auto& [text, value] : accepted) {
        SCOPED_TRACE(text);
        setValueBox(QString::fromLatin1(text));
        click(kGSensor, 1003);
        EXPECT_EQ(status(), QStringLiteral("Set Gsensor Data Success."));
        EXPECT_EQ(registerValue(kDataFormat), value);
    }
}

// Select DATA_FORMAT, type FF, do not click Write, lose the MCU: the
// reconnect reads the page again and writes nothing.
TEST_F(AskedWrites, AReconnectReReadsTheGSensorPageWithoutWriting)
{
    constexpr int kDataFormat = 49;
    constexpr int kDataFormatIndex = 21;
    constexpr int kPowerCtl = 45;
    simSet("set gsensor 49 3");
    simSet("set gsensor 45 0");
    openDialog();
    // Before the first visit: the first start still writes its own initial
    // register and value, not what the controls hold by then.
    select(kGSensor, 1009, kDataFormatIndex);
    setValueBox(QStringLiteral("FF"));
    selectTab(kGSensor);
    ASSERT_TRUE(waitForSequence(kGSensor));
    EXPECT_EQ(registerValue(kPowerCtl), 0x0A);
    EXPECT_EQ(registerValue(kDataFormat), 3);

    // The MCU goes away for longer than the library's own reopening hides.
    sim().stop();
    ASSERT_TRUE(waitForNotice(true));
    restartSimulator();
    simSet("set gsensor 49 3");
    simSet("set gsensor 45 0");
    ASSERT_TRUE(waitForNotice(false));
    ASSERT_TRUE(waitForSequence(kGSensor));
    EXPECT_EQ(text(kGSensor, 1001), QStringLiteral("03 "));
    EXPECT_EQ(registerValue(kDataFormat), 3);
    EXPECT_EQ(registerValue(kPowerCtl), 0);
}

TEST_F(AskedWrites, EverySetsOutcomeIsInView)
{
    openDialog();
    selectTab(kIo);
    ASSERT_TRUE(waitForSequence(kIo));
    EXPECT_TRUE(dialog().statusLine()->isVisible());
    moveSelector(kIo, 1021);
    click(kIo, 1022);
    EXPECT_EQ(status(), QStringLiteral("Set Wake On Lan Success."));
    // Why a Set failed: refused, or no answer.
    simSet("fault ack 0 1");
    moveSelector(kIo, 1021);
    click(kIo, 1022);
    EXPECT_EQ(status(), QStringLiteral("Set Wake On Lan Failed!!! \u2014 Refused by the MCU (acknowledged 0, not 1)"));
    simSet("fault noreply 1");
    click(kIo, 1022);
    EXPECT_TRUE(status().startsWith(QStringLiteral("Set Wake On Lan Failed!!! \u2014 No reply from the MCU within 1 s")))
        << status().toStdString();
    EXPECT_TRUE(dialog().statusLine()->isVisible());
}

}  // namespace
}  // namespace utility::testing
