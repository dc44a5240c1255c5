// SPDX-License-Identifier: MIT
// The window against an MCU that does not answer or is not there: it
// appears at once, its thread is never held up by the silence, it keeps
// trying from the start and says so, and --port names the port.
#include "command_line.h"
#include "link_watch.h"
#include "utility_fixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>


namespace utility::testing {
namespace {

constexpr int kSystem1 = 0;
constexpr int kSystem2 = 1;
constexpr int kGSensor = 4;
constexpr int kMonitor = 6;

// A generous bound on the longest time the user-interface thread handles no
// event; a library call blocking it lasts a second.
constexpr qint64 kLongestBlockMs = 500;
// Building and showing the window, whatever the MCU does (the first Connect
// comes after).
constexpr qint64 kWindowUpMs = 2000;

const QString kNoConnection = QStringLiteral("No connection \u2014 retrying");

// The longest gap between ticks of a short timer on the user-interface
// thread: how long that thread was held up at most.
class BlockMeter {
public:
    BlockMeter()
    {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        timer_.start(10);
    }
    qint64 longestMs()
    {
        const qint64 now = clock_.elapsed();
        return std::max(longest_, now - last_);
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

class Connection : public UtilityTest {
protected:
    QLabel* notice() { return dialog().linkNotice(); }
    ::testing::AssertionResult waitForNotice(bool shown)
    {
        if (QTest::qWaitFor([&] { return notice()->isVisible() == shown; }, kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the notice is still " << (shown ? "hidden" : "shown");
    }
    // Visits the pages that read and poll, a while each.
    void visitPages()
    {
        for (int position : {kSystem2, kGSensor, kMonitor, kSystem1}) {
            selectTab(position);
            QTest::qWait(1200);
        }
    }
};

TEST_F(Connection, ASilentMcuFromTheStartHoldsUpNothing)
{
    simSet("silent on");
    openDialog(false);
    BlockMeter meter;
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog().startupDone(); }, kWaitMs));
    ASSERT_TRUE(waitForNotice(true));
    // The port opened: not "no connection" but a silent MCU; and no "lost".
    EXPECT_EQ(notice()->text(), QStringLiteral("The MCU does not answer \u2014 retrying\u2026"));
    visitPages();
    EXPECT_LT(meter.longestMs(), kLongestBlockMs);
    EXPECT_TRUE(waitForText(kSystem1, 1004, QStringLiteral("?")));

    // The MCU speaks again: the utility finds it by itself.
    simSet("silent off");
    simSet("set mcu_version 9");
    ASSERT_TRUE(waitForNotice(false));
    EXPECT_TRUE(waitForText(kSystem1, 1004, QStringLiteral("HB257K09")));
    EXPECT_TRUE(status().contains(QStringLiteral(", MCU DTP : ")) && !status().contains(QLatin1Char('?')))
        << status().toStdString();
}

TEST_F(Connection, TheWindowIsUpBeforeConnectRuns)
{
    simSet("silent on");
    QElapsedTimer windowUp;
    windowUp.start();
    CKRM5830_UtilityDlg window;
    window.show();
    EXPECT_LT(windowUp.elapsed(), kWindowUpMs);
    EXPECT_FALSE(window.startupDone());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.startupDone(); }, kWaitMs));
}

TEST_F(Connection, AnMcuFallingSilentHoldsUpNothing)
{
    openDialog();
    ASSERT_TRUE(waitForSequence(kSystem1));
    BlockMeter meter;
    simSet("silent on");
    ASSERT_TRUE(waitForNotice(true));
    EXPECT_EQ(notice()->text(), QStringLiteral("The MCU does not answer \u2014 retrying\u2026"));
    // System 2 has not been read yet.
    visitPages();
    EXPECT_LT(meter.longestMs(), kLongestBlockMs);
    simSet("silent off");
    ASSERT_TRUE(waitForNotice(false));
}

// Plugging the cable in after starting: no restart needed.
TEST_F(Connection, WithoutPortAtStartItKeepsTrying)
{
    sim().stop();
    usePort("/nonexistent/krm5830-port");
    openDialog();
    ASSERT_EQ(boxes().seen().size(), 1u);
    EXPECT_TRUE(notice()->isVisible());
    EXPECT_EQ(notice()->text(), kNoConnection);
    QTest::qWait(LinkWatch::kRetryMs * 2);
    EXPECT_TRUE(notice()->isVisible());

    restartSimulator();
    simSet("set mcu_version 7");
    ASSERT_TRUE(waitForNotice(false));
    EXPECT_TRUE(waitForText(kSystem1, 1004, QStringLiteral("HB257K07")));
    EXPECT_TRUE(status().contains(QStringLiteral(", MCU DTP : ")) && !status().contains(QLatin1Char('?')))
        << status().toStdString();
    EXPECT_EQ(boxes().seen().size(), 1u);
}

TEST_F(Connection, PortOptionNamesThePort)
{
    const std::string port = sim().linkPath();
    usePort({});
    readCommandLine({QStringLiteral("KRM5830_Utility"), QStringLiteral("--port"),
                     QString::fromStdString(port)});
    simSet("set mcu_version 6");
    openDialog();
    EXPECT_TRUE(boxes().seen().empty());
    EXPECT_FALSE(notice()->isVisible());
    EXPECT_TRUE(waitForText(kSystem1, 1004, QStringLiteral("HB257K06")));

    // The failure box's advice names the option that now exists.
    closeDialog();
    boxes().clear();
    readCommandLine({QStringLiteral("KRM5830_Utility"), QStringLiteral("--port=/nonexistent/krm5830-port")});
    openDialog();
    ASSERT_EQ(boxes().seen().size(), 1u);
    EXPECT_TRUE(boxes().seen().front().detail.contains(QStringLiteral("/nonexistent/krm5830-port")))
        << boxes().seen().front().detail.toStdString();
}

}  // namespace
}  // namespace utility::testing
