// SPDX-License-Identifier: MIT
// A Set sends what the technician changed, merged into what the MCU holds
// at that moment: a row never read cannot be set, and a field another
// program changed since the page read it keeps that program's value.
#include "page_test.h"
#include "service_process.h"

#include <QComboBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <memory>
#include <string>

namespace utility::testing {
namespace {

constexpr int kSystem2 = 1;
constexpr int kIo = 2;
constexpr int kModule = 3;

class MergedSets : public PageTest {
protected:
    QPushButton* setButton(int position, int id)
    {
        return page(position)->findChild<QPushButton*>(QString::number(id), Qt::FindDirectChildrenOnly);
    }
    // krm5830ctl as another program on the same service.
    ::testing::AssertionResult runCtl(const std::string& socket, const QStringList& args)
    {
        QProcess ctl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KRM5830_PORT"), QString::fromStdString(socket));
        ctl.setProcessEnvironment(env);
        ctl.start(QStringLiteral(KRM5830CTL_PATH), args);
        if (!ctl.waitForFinished(kWaitMs))
            return ::testing::AssertionFailure() << "krm5830ctl did not finish";
        if (ctl.exitStatus() != QProcess::NormalExit || ctl.exitCode() != 0)
            return ::testing::AssertionFailure() << ctl.readAllStandardError().toStdString();
        return ::testing::AssertionSuccess();
    }
};

// One lost reply to the row's first read: the Set stays off (saying why)
// and sends nothing, until the page has read the row after all; then it
// changes only the field that was moved.
TEST_F(MergedSets, ARowWhoseFirstReadFailedIsNeverWrittenFromDefaults)
{
    struct Case {
        int page;
        const char* device;   // the row's raw setting
        const char* setting;  // its simulator name
        int readOut;          // the row's first read-out, "?" after the lost reply
        int selector;         // the one selector moved
        int position;
        int button;
        const char* after;    // the setting after the Set
    };
    const Case cases[] = {
        // GPO all low; GPO1 to High. From the selectors' defaults all four went High.
        {kIo, "set gpo_byte 0", "gpo_byte", 1001, 1009, 1, 1002, "1"},
        // Both delays on, off 1 Min, on 10 s; "Delay On Time" to 30 Sec.
        // From the defaults the power-off delay went off and its time to 20 s.
        {kSystem2, "set delay_byte 193", "delay_byte", 1005, 1012, 1, 1002, "201"},
    };
    openDialog();
    ASSERT_TRUE(waitForSequence(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        simSet(c.device);
        simSet("fault noreply 1");
        selectTab(c.page);
        ASSERT_TRUE(waitForText(c.page, c.readOut, QStringLiteral("?")));
        QPushButton* button = setButton(c.page, c.button);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_FALSE(button->toolTip().isEmpty());
        select(c.page, c.selector, c.position);
        click(c.page, c.button);
        EXPECT_EQ(simGet(c.setting), std::string(c.device).substr(std::string(c.device).rfind(' ') + 1));

        // The row is read again by itself; then the Set works.
        ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, kWaitMs));
        EXPECT_NE(text(c.page, c.readOut), QStringLiteral("?"));
        select(c.page, c.selector, c.position);
        click(c.page, c.button);
        EXPECT_TRUE(status().endsWith(QStringLiteral("uccess."), Qt::CaseInsensitive)) << status().toStdString();
        EXPECT_EQ(simGet(c.setting), c.after);
    }
}

// A failed read right before the write sends nothing and says so.
TEST_F(MergedSets, AFailedReadBeforeTheWriteSendsNothing)
{
    simSet("set delay_byte 193");
    ASSERT_TRUE(openOnTab(kSystem2));
    ASSERT_TRUE(waitForSequence(0));  // System 1's reads, begun at start
    select(kSystem2, 1012, 1);
    const long sent = frames();
    simSet("fault noreply 1");
    click(kSystem2, 1002);
    EXPECT_TRUE(status().startsWith(QStringLiteral(
        "Set Delay Time Option Failed!!! \u2014 The MCU's values could not be read first, so nothing was sent: no reply")))
        << status().toStdString();
    EXPECT_EQ(frames(), sent + 1);  // the read alone
    EXPECT_EQ(simGet("delay_byte"), "193");
}

// Through krm5830d, krm5830ctl sets the off time while the utility shows
// the old one; the utility then changes only the on time.
TEST_F(MergedSets, AnotherProgramsChangeSurvivesASetThroughTheService)
{
    simSet("set delay_byte 193");
    krm5830::testing::ServiceProcess service(sim().linkPath());
    usePort(service.socketPath());
    ASSERT_TRUE(openOnTab(kSystem2));
    ASSERT_EQ(text(kSystem2, 1005), QStringLiteral("1 Min"));

    ASSERT_TRUE(runCtl(service.socketPath(), {QStringLiteral("set"), QStringLiteral("delay"),
                                              QStringLiteral("off-time=18h")}));
    ASSERT_EQ(text(kSystem2, 1005), QStringLiteral("1 Min"));  // the page has not read it

    select(kSystem2, 1012, 1);  // Delay On Time: 30 Sec
    click(kSystem2, 1002);
    EXPECT_EQ(status(), QStringLiteral("Set Delay Time Option Success."));
    EXPECT_EQ(simGet("delay_byte"), "207");  // off 18 Hours, on 30 s, both enabled
    EXPECT_EQ(text(kSystem2, 1005), QStringLiteral("18 Hours"));
    EXPECT_EQ(text(kSystem2, 1006), QStringLiteral("30 sec"));
    closeDialog();
}

// Another program changes a field through krm5830d while the page shows the
// old value; a Set pressed with nothing moved sends nothing (sending the row
// as shown would put the old value back) and the row shows the new value.
TEST_F(MergedSets, ASetWithNothingMovedKeepsAnotherProgramsChange)
{
    struct Case {
        int page;
        QStringList change;   // krm5830ctl's arguments
        const char* setting;  // the simulator's name for the row's byte
        int button;
        int readOut;          // the changed field's read-out and selector
        int selector;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {kSystem2, {"set", "delay", "off-time=18h"}, "delay_byte", 1002, 1005, 1011, "1 Min", "18 Hours"},
        {kIo, {"set", "gpo", "gpo2=high"}, "gpo_byte", 1002, 1004, 1010, "Low", "High"},
        {kModule, {"set", "wwan", "wwan2=off"}, "wwan_byte", 1002, 1004, 1010, "Enable", "Disable"},
    };
    krm5830::testing::ServiceProcess service(sim().linkPath());
    usePort(service.socketPath());
    openDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        selectTab(c.page);
        ASSERT_TRUE(waitForSequence(c.page));
        ASSERT_EQ(text(c.page, c.readOut), QString::fromUtf8(c.before));
        ASSERT_TRUE(runCtl(service.socketPath(), c.change));
        const std::string changed = simGet(c.setting);
        ASSERT_EQ(text(c.page, c.readOut), QString::fromUtf8(c.before));  // not read yet

        click(c.page, c.button);
        EXPECT_EQ(status(), QStringLiteral(
            "Nothing was changed, so nothing was sent; the row now shows the MCU's newer values"));
        EXPECT_EQ(simGet(c.setting), changed);
        EXPECT_EQ(text(c.page, c.readOut), QString::fromUtf8(c.after));
        EXPECT_EQ(page(c.page)->findChild<QComboBox*>(QString::number(c.selector))->currentText(),
                  QString::fromUtf8(c.after));

        // The row as the MCU holds it: pressed again, it says just that.
        click(c.page, c.button);
        EXPECT_EQ(status(), QStringLiteral("Nothing was changed, so nothing was sent"));
        EXPECT_EQ(simGet(c.setting), changed);
    }
    closeDialog();
}

// Through the full-access socket a refusal is the MCU's; through the
// read-only one it is krm5830d's, and nothing reaches the MCU.
TEST_F(MergedSets, ARefusalNamesWhoRefused)
{
    krm5830::testing::ServiceProcess service(sim().linkPath());
    struct Case {
        std::string socket;
        const char* fault;
        QString reason;
    };
    const Case cases[] = {
        {service.socketPath(), "fault ack 0 1", QStringLiteral("Refused by the MCU (acknowledged 0, not 1)")},
        {service.readOnlySocketPath(), nullptr,
         QStringLiteral("Refused: krm5830d's read-only socket %1 takes no settings; nothing reached the MCU")
             .arg(QString::fromStdString(service.readOnlySocketPath()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.socket);
        usePort(c.socket);
        ASSERT_TRUE(openOnTab(kIo));
        if (c.fault != nullptr)
            simSet(c.fault);
        select(kIo, 1021, 1 - page(kIo)->findChild<QComboBox*>(QStringLiteral("1021"))->currentIndex());
        click(kIo, 1022);
        EXPECT_EQ(status(), QStringLiteral("Set Wake On Lan Failed!!! \u2014 ") + c.reason);
        closeDialog();
        simSet("fault clear");
    }
}

}  // namespace
}  // namespace utility::testing
