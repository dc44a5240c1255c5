// SPDX-License-Identifier: MIT
// The Monitor page against the simulator's live (drifting) values: the
// plots fill while the page is shown and only then, alarms are marked, and
// "Export CSV..." writes what the plots hold.
#include "tab7_monitor.h"
#include "time_chart.h"
#include "utility_fixture.h"

#include <QChart>
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace utility::testing {
namespace {

// Lets the simulator's moving values run into the Monitor page's two charts and checks how many
// points each series holds instead of fixed readings. The fixture returns the five counts in one
// vector, which the tests read by position: voltage, ignition, X, Y, Z. Points are added only
// while the tab is selected, so a test leaves the tab before it compares counts with a later
// moment or with the exported file. Alarm marks do not depend on this and arrive on a hidden page
// too.
constexpr int kMonitor = CKRM5830_UtilityDlg::kMonitorPage;
constexpr int kSystem1 = 0;

class MonitorPage : public UtilityTest {
protected:
    // Drifting values, but alarms only when the tests raise them.
    MonitorPage() : UtilityTest(krm5830::testing::SimProcess::Values::Steady) {}

    // The cast is unchecked and relies on kMonitorPage being the index of this page type.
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
                // The slowest series decides, so every series has at least this many points.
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
    // Enough points for the two reading rates to have drifted apart before the counts are
    // compared.
    ASSERT_TRUE(waitForPoints(8));
    // The G-sensor is read twice as often as voltage and ignition.
    EXPECT_GT(acceleration().pointCount(CDialogConfigTab7::kX),
              supply().pointCount(CDialogConfigTab7::kVoltage));

    selectTab(kSystem1);
    const std::vector<int> hidden = counts();
    QTest::qWait(800);
    EXPECT_EQ(counts(), hidden);

    selectTab(kMonitor);
    // Index 2 is the X series; its count has to grow beyond what it was when the page was hidden.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return acceleration().pointCount(CDialogConfigTab7::kX) > hidden[2]; }, kWaitMs));
}

// Minimized or hidden, the window sends nothing: on a shared line every
// request counts.
TEST_F(MonitorPage, NothingIsPolledWhileMinimizedOrHidden)
{
    struct Case {
        const char* name;
        void (QWidget::*away)();
    };
    const Case cases[] = {{"minimized", &QWidget::showMinimized}, {"hidden", &QWidget::hide}};
    openDialog();
    selectTab(kMonitor);
    ASSERT_TRUE(waitForPoints(3));
    const auto frames = [this] { return std::stol(sim().command("frames").substr(3)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (dialog().*c.away)();
        QTest::qWait(300);  // a poll already under way ends
        const long before = frames();
        const std::vector<int> still = counts();
        QTest::qWait(1000);
        EXPECT_EQ(frames(), before);
        EXPECT_EQ(counts(), still);
        dialog().showNormal();
        EXPECT_TRUE(QTest::qWaitFor([&] { return frames() > before; }, kWaitMs));
    }
}

// The g scale follows DATA_FORMAT while the plot runs: gravity stays 1 g
// when the range goes from 2 g to 16 g.
TEST_F(MonitorPage, TheGScaleFollowsTheSensorsRange)
{
    simSet("set gsensor 49 0");
    openDialog();
    selectTab(kMonitor);
    ASSERT_TRUE(waitForPoints(3));
    EXPECT_EQ(acceleration().leftTitle(), QStringLiteral("g (\u00b12 g)"));
    const auto lastZ = [this] {
        double z = 0;
        for (const TimeChart::Row& row : acceleration().rows(false))
            if (row.series == QStringLiteral("Z"))
                z = row.value.toDouble();
        return z;
    };
    EXPECT_NEAR(lastZ(), 1.0, 0.3);
    simSet("set gsensor 49 3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return acceleration().leftTitle() == QStringLiteral("g (\u00b116 g)"); },
                                kWaitMs));
    // A sample taken between the change and the new title may still be in
    // the old scale; the next ones are in the new one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(lastZ() - 1.0) < 0.3; }, kWaitMs)) << lastZ();
}

// Alarm colours belong to the kind, marks at one time are all seen, the
// legends have their room and the voltage axis ticks at round values.
TEST_F(MonitorPage, AlarmMarksAreReadable)
{
    openDialog();
    selectTab(kMonitor);
    ASSERT_TRUE(waitForPoints(3));
    ASSERT_EQ(sim().command("alarm 2"), "OK");  // lower voltage first
    ASSERT_TRUE(QTest::qWaitFor([&] { return supply().markCount() == 1; }, kWaitMs));
    ASSERT_EQ(sim().command("alarm 1"), "OK");
    ASSERT_TRUE(QTest::qWaitFor([&] { return supply().markCount() == 2; }, kWaitMs));
    ASSERT_EQ(sim().command("alarm 12"), "OK");  // both temperatures at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return supply().markCount() == 4; }, kWaitMs));
    ASSERT_EQ(sim().command("alarm 3"), "OK");  // both voltages again: six in a burst
    ASSERT_TRUE(QTest::qWaitFor([&] { return supply().markCount() == 6; }, kWaitMs));
    const std::pair<const char*, QColor> colours[] = {{"Over voltage", QColor(Qt::red)},
                                                      {"Lower voltage", QColor(Qt::darkMagenta)},
                                                      {"Over temperature", QColor(Qt::darkYellow)},
                                                      {"Lower temperature", QColor(Qt::darkCyan)}};
    for (const TimeChart* chart : {&supply(), &acceleration()}) {
        for (const auto& [kind, colour] : colours)
            EXPECT_EQ(chart->markColour(QString::fromLatin1(kind)), colour) << kind;
        std::vector<QPointF> points = chart->markPoints();
        std::sort(points.begin(), points.end(), [](QPointF a, QPointF b) {
            return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
        });
        EXPECT_EQ(std::adjacent_find(points.begin(), points.end()), points.end()) << "one mark hides another";
        // As drawn: no two marks' centres closer than most of a mark's size.
        std::vector<std::pair<QPointF, const QScatterSeries*>> drawn;
        for (QAbstractSeries* series : chart->chart()->series())
            if (const auto* scatter = qobject_cast<const QScatterSeries*>(series))
                for (const QPointF& point : scatter->points())
                    drawn.emplace_back(chart->chart()->mapToPosition(point, series), scatter);
        ASSERT_EQ(drawn.size(), 6u);
        for (std::size_t i = 0; i < drawn.size(); ++i)
            for (std::size_t j = i + 1; j < drawn.size(); ++j) {
                const QPointF apart = drawn[i].first - drawn[j].first;
                const double size = drawn[i].second->markerSize() * 2 / 3;
                EXPECT_FALSE(std::abs(apart.x()) < size && std::abs(apart.y()) < size)
                    << drawn[i].second->name().toStdString() << " hides " << drawn[j].second->name().toStdString();
            }
        // Once the legend is laid out again for its new entries.
        EXPECT_TRUE(QTest::qWaitFor([chart] { return chart->legendFits(); }, kWaitMs));
    }
    const std::vector<double> ticks = supply().leftTicks();
    ASSERT_GE(ticks.size(), 2u);
    const double step = ticks[1] - ticks[0];
    // 0.0999… is 0.1: the ticks are computed in floating point.
    const double scale = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double mantissa = step / scale;
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-6 || std::abs(mantissa - 2) < 1e-6 || std::abs(mantissa - 2.5) < 1e-6
                || std::abs(mantissa - 5) < 1e-6)
        << step;
    for (double tick : ticks)
        EXPECT_NEAR(tick / step, std::round(tick / step), 1e-6) << tick;
}

TEST_F(MonitorPage, AlarmsAreMarkedAndExportHoldsEveryPoint)
{
    openDialog();
    selectTab(kMonitor);
    ASSERT_TRUE(waitForPoints(5));
    // The value 3 raises two alarms together, so each chart gets two marks.
    ASSERT_EQ(sim().command("alarm 3"), "OK");  // over and low voltage at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return supply().markCount() == 2; }, kWaitMs));
    EXPECT_EQ(acceleration().markCount(), 2);

    selectTab(kSystem1);  // the plots stand still while we compare
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("monitor.csv"));
    ASSERT_TRUE(monitor().exportCsv(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // Skipping empty parts drops the piece after a final newline, which would fail the check for
    // three fields.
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
        // A series seen for the first time starts at zero, and one missing from the file compares
        // as zero below.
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
    // Both charts carry the two marks, yet the file lists each alarm once.
    EXPECT_EQ(alarms, (QStringList{QStringLiteral("Over voltage"), QStringLiteral("Lower voltage")}));
    for (const QString& v : voltages)
        EXPECT_GT(v.toDouble(), 5.0) << v.toStdString();  // volts, not millivolts

    // The folder does not exist, so the file cannot be created and the export has to return false.
    EXPECT_FALSE(monitor().exportCsv(dir.filePath(QStringLiteral("no-such-dir/monitor.csv"))));

    // A storm keeps the newest hundred marks, as the Event page its lines.
    ASSERT_EQ(sim().command("alarm 1 150"), "OK");
    // The page is still hidden here. With the two earlier marks the storm makes 152, so the oldest
    // 52 have to go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return supply().markCount() == 100; }, kWaitMs));
    // Without a limit the count would also pass through 100 on its way up, so it is checked again
    // after the storm.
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
