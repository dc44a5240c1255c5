/* SPDX-License-Identifier: MIT */
#pragma once

#include "page_base.h"

namespace utility {
class TimeChart;
}

// The "Monitor" page (tab position 6): the supply voltage and ignition over
// the last five minutes (cranking dips, load dumps) and the G-sensor's X, Y,
// Z over the last 30 seconds, alarms marked on the time axis. It polls only
// while shown, like the other pages.
class CDialogConfigTab7 : public utility::PageBase {
    Q_OBJECT

public:
    static constexpr int kSupplyWindowMs = 5 * 60 * 1000;
    static constexpr int kAccelerationWindowMs = 30 * 1000;
    // Line indexes in supplyChart() and accelerationChart().
    enum SupplyLine { kVoltage, kIgnition };
    enum AccelerationLine { kX, kY, kZ };

    explicit CDialogConfigTab7(QWidget* parent = nullptr);

    const utility::TimeChart* supplyChart() const { return supply_; }
    const utility::TimeChart* accelerationChart() const { return acceleration_; }

    // An alarm as the Event page logs it ("... ==> Over voltage").
    void markAlarm(const QString& eventLine);
    // Writes what the plots hold; false (and nothing half-written kept) when
    // the file cannot be written.
    bool exportCsv(const QString& path) const;

private:
    void readScale();
    void poll();
    void sampleSupply();
    void sampleAcceleration();
    void chooseFileAndExport();

    utility::TimeChart* supply_;
    utility::TimeChart* acceleration_;
    int pollCounter_ = 0;  // the supply is sampled every other tick
    double gPerCount_ = 1.0;  // 1: raw counts
};
