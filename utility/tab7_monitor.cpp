// SPDX-License-Identifier: MIT
#include "tab7_monitor.h"

#include "acceleration.h"
#include "message_box.h"
#include "time_chart.h"

#include <krm5830.h>

#include <QDateTime>
#include <QFileDialog>
#include <QSaveFile>
#include <QTextStream>

using namespace utility;

namespace {

// G-sensor at 10 Hz; voltage and ignition every other tick (200 ms).
constexpr int kTickMs = 100;

const QString kCsvHeader = QStringLiteral("time,series,value\n");

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

}  // namespace

CDialogConfigTab7::CDialogConfigTab7(QWidget* parent)
    : PageBase(parent),
      supply_(new TimeChart(QStringLiteral("Supply voltage and ignition, last 5 minutes"),
                            std::chrono::milliseconds(kSupplyWindowMs))),
      acceleration_(new TimeChart(QStringLiteral("G-sensor X / Y / Z, last 30 seconds"),
                                  std::chrono::milliseconds(kAccelerationWindowMs)))
{
    supply_->addLine(QStringLiteral("Voltage (V)"));
    supply_->addLine(QStringLiteral("Ignition"), TimeChart::Axis::Right);
    supply_->setRightRange(-0.1, 1.1);
    for (const char* axis : {"X", "Y", "Z"})
        acceleration_->addLine(QString::fromLatin1(axis));
    place(supply_, 1001, {7, 4, 452, 108});
    place(acceleration_, 1002, {7, 112, 452, 98});
    buildForm({utility::button(1003, QStringLiteral("Export CSV..."), {389, 212, 70, 16})});
    onClick(1003, [this] { chooseFileAndExport(); });

    setSequence({[this] { sampleSupply(); }},
                {.stageGap = 0, .firstPoll = kTickMs, .pollPeriod = kTickMs},
                [this] { poll(); });
}

void CDialogConfigTab7::poll()
{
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
    if (observe(a.result) == 1) {
        const qint64 time = now();
        for (int axis = 0; axis < 3; ++axis)
            acceleration_->append(kX + axis, time, a.axes[axis]);
    }
    acceleration_->advance(now());
}

void CDialogConfigTab7::markAlarm(const QString& eventLine)
{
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
    supply_->writeCsv(out, true);
    acceleration_->writeCsv(out, false);
    out.flush();
    return out.status() == QTextStream::Ok && file.commit();
}

void CDialogConfigTab7::chooseFileAndExport()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export CSV"), QStringLiteral("krm5830-monitor.csv"),
        QStringLiteral("CSV files (*.csv);;All files (*)"));
    if (path.isEmpty())
        return;
    if (!exportCsv(path))
        showMessage(this, QStringLiteral("Could not write %1.").arg(path), QMessageBox::Warning);
}
