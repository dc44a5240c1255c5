// SPDX-License-Identifier: MIT
// A lost link to the MCU: the notice, "?" for values that may be stale,
// Connect again every second, and the pages read again once it is back.
// Against a simulator that stops and comes back.
#include "library_thread.h"
#include "link_watch.h"
#include "service_process.h"
#include "utility_fixture.h"

#include <QLabel>
#include <QTest>

#include <csignal>

namespace utility::testing {
namespace {

constexpr int kSystem1 = 0;
constexpr int kSystem2 = 1;
constexpr int kGSensor = 4;

class LinkLoss : public UtilityTest {
protected:
    bool noticeShown() { return dialog().linkNotice()->isVisible(); }
    ::testing::AssertionResult waitForNotice(bool shown)
    {
        if (QTest::qWaitFor([&] { return noticeShown() == shown; }, kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the notice is still " << (shown ? "hidden" : "shown");
    }
};

TEST_F(LinkLoss, HangUpShowsTheNoticeThenReconnectsAndReadsAgain)
{
    simSet("set ignition 0");
    simSet("set voltage_raw 125");
    simSet("set mcu_version 7");
    openDialog();
    ASSERT_TRUE(waitForSequence(kSystem1));
    EXPECT_FALSE(noticeShown());
    selectTab(kSystem2);
    ASSERT_TRUE(waitForSequence(kSystem2));
    selectTab(kSystem1);
    EXPECT_TRUE(waitForText(kSystem1, 1006, QStringLiteral("12.5 V")));

    // The MCU goes away for longer than the library's own reopening can hide
    // (a short hang-up heals inside the library before the next poll).
    sim().stop();
    ASSERT_TRUE(waitForNotice(true));
    EXPECT_EQ(dialog().linkNotice()->text(),
              QStringLiteral("Connection to the MCU lost \u2014 reconnecting\u2026"));
    EXPECT_EQ(text(kSystem1, 1005), QStringLiteral("?"));
    EXPECT_EQ(text(kSystem1, 1006), QStringLiteral("?"));
    EXPECT_EQ(text(kSystem1, 1004), QStringLiteral("HB257K07"));  // cannot go stale
    restartSimulator();
    simSet("set voltage_raw 125");
    simSet("set ignition 1");
    simSet("set mcu_version 8");

    // Back within a second or so: the visible page runs its start sequence
    // again (the MCU version is read only there), the others wait for a visit.
    ASSERT_TRUE(waitForNotice(false));
    EXPECT_TRUE(waitForText(kSystem1, 1004, QStringLiteral("HB257K08")));
    EXPECT_TRUE(waitForText(kSystem1, 1005, QStringLiteral("ON")));
    EXPECT_TRUE(waitForText(kSystem1, 1006, QStringLiteral("12.5 V")));
    EXPECT_FALSE(page(kSystem2)->started());
    simSet("set rtc_enable 1");
    selectTab(kSystem2);
    EXPECT_TRUE(waitForText(kSystem2, 1007, QStringLiteral("Enable")));
}

TEST_F(LinkLoss, SimulatorRestartOnTheGSensorPage)
{
    simSet("set gsensor 50 5");
    openDialog();
    selectTab(kGSensor);
    ASSERT_TRUE(waitForSequence(kGSensor));
    EXPECT_TRUE(waitForText(kGSensor, 1005, QStringLiteral("5 counts")));

    sim().stop();
    ASSERT_TRUE(waitForNotice(true));
    for (int axis : {1005, 1006, 1007})
        EXPECT_EQ(text(kGSensor, axis), QStringLiteral("?")) << axis;
    // Nobody answers on the old line: the notice stays.
    QTest::qWait(LinkWatch::kRetryMs * 2);
    EXPECT_TRUE(noticeShown());

    restartSimulator();
    simSet("set gsensor 50 6");
    ASSERT_TRUE(waitForNotice(false));
    EXPECT_TRUE(waitForText(kGSensor, 1005, QStringLiteral("6 counts")));
    EXPECT_TRUE(waitForText(kGSensor, 1006, QStringLiteral("0 counts")));
}

// The technician clicks tabs and a Set while the MCU has fallen silent:
// once the library thread has seen the link lost, the calls still queued
// are not sent and each waits no timeout; the Set says why it failed.
TEST_F(LinkLoss, CallsQueuedWhenTheLinkIsLostAreNotSent)
{
    constexpr int kIo = 2;
    openDialog();
    ASSERT_TRUE(waitForSequence(kSystem1));
    selectTab(kIo);
    ASSERT_TRUE(waitForSequence(kIo));
    const auto frames = [this] { return std::stol(sim().command("frames").substr(3)); };
    simSet("silent on");
    const long before = frames();
    for (int position : {1, 3, 4, 6})
        selectTab(position);
    selectTab(kIo);
    moveSelector(kIo, 1021);
    click(kIo, 1022);  // Wake On Lan: its call waits among the others
    EXPECT_TRUE(reportsFailure(QStringLiteral("Set Wake On Lan Failed!!!")));
    ASSERT_TRUE(waitForNotice(true));
    EXPECT_LE(frames() - before, linkGate::kUnansweredForLoss);
    EXPECT_EQ(dialog().linkNotice()->text(), QStringLiteral("The MCU does not answer \u2014 retrying\u2026"));

    // While the link is down a Set says so at once.
    click(kIo, 1022);
    EXPECT_EQ(status(), QStringLiteral("Set Wake On Lan Failed!!! \u2014 No link to the MCU (reconnecting); nothing was sent"));
    simSet("silent off");
    ASSERT_TRUE(waitForNotice(false));
}

// krm5830d is killed under the utility and started again on the same
// socket (as an upgrade or a crash does): the loss shows, then the values
// come back and a Set reaches the MCU, with nothing done by the technician.
TEST_F(LinkLoss, RidesThroughARestartOfTheService)
{
    constexpr int kIo = 2;
    simSet("set voltage_raw 125");
    krm5830::testing::ServiceProcess service(sim().linkPath());
    usePort(service.socketPath());
    openDialog();
    ASSERT_TRUE(waitForSequence(kSystem1));
    EXPECT_TRUE(waitForText(kSystem1, 1006, QStringLiteral("12.5 V")));

    ASSERT_EQ(::kill(service.pid(), SIGKILL), 0);
    ASSERT_TRUE(waitForNotice(true));
    EXPECT_EQ(dialog().linkNotice()->text(),
              QStringLiteral("Connection to the MCU lost \u2014 reconnecting\u2026"));
    EXPECT_EQ(text(kSystem1, 1006), QStringLiteral("?"));
    simSet("set voltage_raw 131");
    service.restart();

    ASSERT_TRUE(waitForNotice(false));
    EXPECT_TRUE(waitForText(kSystem1, 1006, QStringLiteral("13.1 V")));
    selectTab(kIo);
    ASSERT_TRUE(waitForSequence(kIo));
    select(kIo, 1021, 1);  // Wake On Lan: Enable
    click(kIo, 1022);
    EXPECT_EQ(status(), QStringLiteral("Set Wake On Lan Success."));
    EXPECT_EQ(simGet("wol_byte"), "1");
    closeDialog();
}

TEST_F(LinkLoss, AnUnansweredRequestIsNotALostLink)
{
    openDialog();
    ASSERT_TRUE(waitForSequence(kSystem1));
    simSet("fault noreply 1");
    simSet("set ignition 1");
    EXPECT_TRUE(waitForText(kSystem1, 1005, QStringLiteral("ON")));
    EXPECT_FALSE(noticeShown());
}

}  // namespace
}  // namespace utility::testing
