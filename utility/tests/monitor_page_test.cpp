// SPDX-License-Identifier: MIT
// The Monitor page against the simulator's live (drifting) values: the
// plots fill while the page is shown and only then, alarms are marked, and
// "Export CSV..." writes what the plots hold.
#include "tab7_monitor.h"
#include "time_chart.h"
#include "utility_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <map>
#include <vector>

namespace utility::testing {
namespace {

constexpr int kMonitor = CKRM5830_UtilityDlg::kMonitorPage;
constexpr int kSystem1 = 0;

class MonitorPage : public UtilityTest {
protected:
    // Drifting values, but alarms only when the tests raise them.
    MonitorPage() : UtilityTest(krm5830::testing::SimProcess::Values::Steady) {}

    CDialogConfigTab7& monitor() { return *static_cast<CDialogConfigTab7*>(page(kMonitor)); }
    const TimeChart& supply() { return *monitor().supplyChart(); }
    const TimeChart& acceleration() { return *monitor().accelerationChart(); }

    std::vector<int> counts()
    {
        return {supply().pointCount(CDialogConfigTab7::kVoltage),
                supply().pointCount(CDialogConfigTab7::kIgnition),
                acceleration().pointCount(CDialogConfigTab7::kX),
                acceleration().pointCount(CDialogConfigTab7::kY),
                acceleration().pointCount(CDialogConfigTab7::kZ)};
    }
    ::testing::AssertionResult waitForPoints(int atLeast)
    {
        if (QTest::qWaitFor([&] {
                const std::vector<int> c = counts();
                return *std::min_element(c.begin(), c.end()) >= atLeast;
            }, kWaitMs))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "too few points";
    }
};

TEST_F(MonitorPage, PlotsFillWhileShownAndStopWhenHidden)
{
    openDialog();
    EXPECT_EQ(dialog().tabs()->tabText(kMonitor), QStringLiteral("Monitor"));
    QTest::qWait(300);
    EXPECT_EQ(counts(), std::vector<int>(5, 0));  // nothing before the tab is shown

    selectTab(kMonitor);
    ASSERT_TRUE(waitForPoints(8));
    // The G-sensor is read twice as often as voltage and ignition.
    EXPECT_GT(acceleration().pointCount(CDialogConfigTab7::kX),
              supply().pointCount(CDialogConfigTab7::kVoltage));

    selectTab(kSystem1);
    const std::vector<int> hidden = counts();
    QTest::qWait(800);
    EXPECT_EQ(counts(), hidden);

    selectTab(kMonitor);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return acceleration().pointCount(CDialogConfigTab7::kX) > hidden[2]; }, kWaitMs));
}

TEST_F(MonitorPage, AlarmsAreMarkedAndExportHoldsEveryPoint)
{
    openDialog();
    selectTab(kMonitor);
    ASSERT_TRUE(waitForPoints(5));
    ASSERT_EQ(sim().command("alarm 3"), "OK");  // over and low voltage at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return supply().markCount() == 2; }, kWaitMs));
    EXPECT_EQ(acceleration().markCount(), 2);

    selectTab(kSystem1);  // the plots stand still while we compare
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("monitor.csv"));
    ASSERT_TRUE(monitor().exportCsv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), QStringLiteral("time,series,value"));

    std::map<QString, int> rows;
    QSet<QString> voltages;
    QStringList alarms;
    for (const QString& line : lines.mid(1)) {
        const QStringList fields = line.split(',');
        ASSERT_EQ(fields.size(), 3) << line.toStdString();
        EXPECT_TRUE(QDateTime::fromString(fields[0], Qt::ISODateWithMs).isValid()) << line.toStdString();
        ++rows[fields[1]];
        if (fields[1] == QStringLiteral("Voltage (V)"))
            voltages.insert(fields[2]);
        if (fields[1] == QStringLiteral("Alarm"))
            alarms << fields[2];
    }
    const std::vector<int> c = counts();
    EXPECT_EQ(rows[QStringLiteral("Voltage (V)")], c[0]);
    EXPECT_EQ(rows[QStringLiteral("Ignition")], c[1]);
    EXPECT_EQ(rows[QStringLiteral("X")], c[2]);
    EXPECT_EQ(rows[QStringLiteral("Y")], c[3]);
    EXPECT_EQ(rows[QStringLiteral("Z")], c[4]);
    EXPECT_EQ(alarms, (QStringList{QStringLiteral("Over voltage"), QStringLiteral("Lower voltage")}));
    for (const QString& v : voltages)
        EXPECT_GT(v.toDouble(), 5.0) << v.toStdString();  // volts, not millivolts

    EXPECT_FALSE(monitor().exportCsv(dir.filePath(QStringLiteral("no-such-dir/monitor.csv"))));

    // A storm keeps the newest hundred marks, as the Event page its lines.
    ASSERT_EQ(sim().command("alarm 1 150"), "OK");
    ASSERT_TRUE(QTest::qWaitFor([&] { return supply().markCount() == 100; }, kWaitMs));
    QTest::qWait(500);  // the rest of the storm
    EXPECT_EQ(supply().markCount(), 100);
    EXPECT_EQ(acceleration().markCount(), 100);
}

// A plot worth reading: lines broken where nothing was sampled, axes with
// their units, alarm marks named, an export in time order with the UTC
// offset on every time.
TEST_F(MonitorPage, GapsBreakTheLinesAxesCarryUnitsAndTheExportIsInTimeOrder)
{
    simSet("set gsensor 49 11");  // full resolution, +-16 g
    openDialog();
    selectTab(kMonitor);
    ASSERT_TRUE(waitForPoints(5));
    EXPECT_EQ(supply().segmentCount(CDialogConfigTab7::kVoltage), 1);
    EXPECT_EQ(supply().leftTitle(), QStringLiteral("Voltage (V)"));
    EXPECT_EQ(supply().rightTitle(), QStringLiteral("Ignition"));
    EXPECT_EQ(acceleration().leftTitle(), QStringLiteral("g (\u00b116 g)"));

    // Hidden for a while: no line across the gap.
    selectTab(kSystem1);
    QTest::qWait(1800);
    const int before = supply().pointCount(CDialogConfigTab7::kVoltage);
    selectTab(kMonitor);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return supply().pointCount(CDialogConfigTab7::kVoltage) > before + 2; }, kWaitMs));
    EXPECT_EQ(supply().segmentCount(CDialogConfigTab7::kVoltage), 2);
    EXPECT_EQ(acceleration().segmentCount(CDialogConfigTab7::kX), 2);

    ASSERT_EQ(sim().command("alarm 1"), "OK");
    ASSERT_TRUE(QTest::qWaitFor([&] { return supply().markCount() == 1; }, kWaitMs));
    EXPECT_EQ(supply().markKinds(), QStringList{QStringLiteral("Over voltage")});

    selectTab(kSystem1);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("monitor.csv"));
    ASSERT_TRUE(monitor().exportCsv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    QDateTime previous;
    for (const QString& line : lines.mid(1)) {
        const QString time = line.section(',', 0, 0);
        ASSERT_TRUE(iso.match(time).hasMatch()) << line.toStdString();
        const QDateTime at = QDateTime::fromString(time, Qt::ISODateWithMs);
        ASSERT_TRUE(at.isValid()) << line.toStdString();
        if (previous.isValid()) {
            EXPECT_LE(previous, at) << line.toStdString();
        }
        previous = at;
    }
}

}  // namespace
}  // namespace utility::testing
