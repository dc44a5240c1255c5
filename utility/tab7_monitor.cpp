// SPDX-License-Identifier: MIT
#include "tab7_monitor.h"

#include "acceleration.h"
#include "alarm_lines.h"
#include "message_box.h"
#include "time_chart.h"

#include <krm5830.h>

#include <QDateTime>
#include <QFileDialog>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cstdlib>

using namespace utility;

namespace {

// G-sensor at 10 Hz; voltage and ignition every other tick (200 ms).
constexpr int kTickMs = 100;

const QString kCsvHeader = QStringLiteral("time,series,value\n");

// No point for this long (page hidden, link down) breaks a line.
constexpr std::chrono::milliseconds kGap{1000};

constexpr int kDataFormatRegister = 49;
// DATA_FORMAT is read again this often (in ticks): another program, or the
// G-Sensor page, may change the range while the plot runs.
constexpr int kScaleEveryTicks = 10;

// One colour per kind of alarm, the same in both plots and whatever order
// the alarms come in (position = the alarm's bit).
const QColor kAlarmColours[] = {QColor(Qt::red), QColor(Qt::darkMagenta), QColor(Qt::darkYellow),
                                QColor(Qt::darkCyan)};

// ISO 8601 local time with milliseconds and the offset from UTC, as
// krm5830ctl watch prints times.
QString timeText(qint64 time)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(time);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
           + QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

QString csvField(const QString& text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')))
        return text;
    return QLatin1Char('"') + QString(text).replace(QStringLiteral("\""), QStringLiteral("\"\""))
           + QLatin1Char('"');
}

// Wall-clock milliseconds since the epoch, the time base that samples, marks and window advances
// share.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

CDialogConfigTab7::CDialogConfigTab7(QWidget* parent)
    : PageBase(parent),
      supply_(new TimeChart(QStringLiteral("Supply voltage and ignition, last 5 minutes"),
                            std::chrono::milliseconds(kSupplyWindowMs), kGap)),
      acceleration_(new TimeChart(QStringLiteral("G-sensor X / Y / Z, last 30 seconds"),
                                  std::chrono::milliseconds(kAccelerationWindowMs), kGap))
{
    supply_->addLine(QStringLiteral("Voltage (V)"));
    supply_->addLine(QStringLiteral("Ignition"), TimeChart::Axis::Right);
    supply_->setLeftTitle(QStringLiteral("Voltage (V)"));
    supply_->setRightAxis(QStringLiteral("Ignition"), -0.1, 1.1,
                          {{QStringLiteral("off"), 0.0}, {QStringLiteral("on"), 1.0}});
    acceleration_->setLeftTitle(QStringLiteral("raw counts"));
    for (const char* axis : {"X", "Y", "Z"})
        acceleration_->addLine(QString::fromLatin1(axis));
    const QStringList kinds = alarmTexts(0x0F);
    for (int bit = 0; bit < kinds.size(); ++bit) {
        supply_->setMarkColour(kinds[bit], kAlarmColours[bit]);
        acceleration_->setMarkColour(kinds[bit], kAlarmColours[bit]);
    }
    // The supply plot's legend names the alarms for both: the G-sensor
    // plot has no room for seven entries.
    acceleration_->setMarksInLegend(false);
    place(supply_, 1001, {7, 4, 452, 108});
    place(acceleration_, 1002, {7, 112, 452, 98});
    buildForm({utility::button(1003, QStringLiteral("Export CSV..."), {389, 212, 70, 16})});
    onClick(1003, [this] { chooseFileAndExport(); });

    setSequence({[this] { readScale(); }, [this] { sampleSupply(); }},
                {.stageGap = 0, .firstPoll = kTickMs, .pollPeriod = kTickMs},
                [this] { poll(); });
}

// The sensor's range and resolution (DATA_FORMAT) turn counts into g: full
// resolution is 4 mg a count in every range, 10-bit mode the range over
// 512. Unreadable, the plot stays in raw counts.
void CDialogConfigTab7::readScale()
{
    unsigned char format = 0;
    if (call([&] { return GetGsensorData(kDataFormatRegister, &format, 1); }) != 1)
        return;
    const int range = 2 << (format & 0x03);
    const bool fullResolution = (format & 0x08) != 0;
    gPerCount_ = fullResolution ? 1.0 / 256 : range / 512.0;
    acceleration_->setLeftTitle(QStringLiteral("g (\u00b1%1 g)").arg(range));
}

void CDialogConfigTab7::poll()
{
    if (pollCounter_ % kScaleEveryTicks == kScaleEveryTicks - 1)
        readScale();
    sampleAcceleration();
    if (pollCounter_++ % 2 == 0)
        sampleSupply();
}

// Voltage in volts; ignition as the MCU gives it (0 off, 1 on).
void CDialogConfigTab7::sampleSupply()
{
    int millivolts = 0;
    if (call([&] { return GetSupplyVoltage(&millivolts); }) == 1)
        supply_->append(kVoltage, now(), millivolts / 1000.0);
    int ignition = 0;
    if (call([&] { return GetIgnitionStatus(&ignition); }) == 1)
        supply_->append(kIgnition, now(), ignition);
    supply_->advance(now());
}

void CDialogConfigTab7::sampleAcceleration()
{
    const Acceleration a = readAcceleration();
    if (a.result == 1) {
        const qint64 time = now();
        for (int axis = 0; axis < 3; ++axis)
            acceleration_->append(kX + axis, time, a.axes[axis] * gPerCount_);
    }
    acceleration_->advance(now());
}

void CDialogConfigTab7::markAlarm(const QString& eventLine)
{
    // Takes what follows the first separator: "2024/03/05 14:07:09:045 ==> Over voltage" gives
    // "Over voltage". The mark is placed at the current time, not at the stamp in the line.
    const QString text = eventLine.section(QStringLiteral(" ==> "), 1);
    const qint64 time = now();
    supply_->mark(time, text);
    acceleration_->mark(time, text);
    // Drops what is out of the window even while the page is not shown.
    supply_->advance(time);
    acceleration_->advance(time);
}

bool CDialogConfigTab7::exportCsv(const QString& path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << kCsvHeader;
    std::vector<TimeChart::Row> rows = supply_->rows(true);
    const std::vector<TimeChart::Row> more = acceleration_->rows(false);
    rows.insert(rows.end(), more.begin(), more.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TimeChart::Row& a, const TimeChart::Row& b) { return a.time < b.time; });
    for (const TimeChart::Row& row : rows)
        out << timeText(row.time) << ',' << csvField(row.series) << ',' << csvField(row.value) << '\n';
    out.flush();
    return out.status() == QTextStream::Ok && file.commit();
}

void CDialogConfigTab7::chooseFileAndExport()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export CSV"), QStringLiteral("krm5830-monitor.csv"),
        QStringLiteral("CSV files (*.csv);;All files (*)"));
    // An empty path means that the user cancelled, which is no error.
    if (path.isEmpty())
        return;
    if (!exportCsv(path))
        showMessage(this, QStringLiteral("Could not write %1.").arg(path), QMessageBox::Warning);
}
