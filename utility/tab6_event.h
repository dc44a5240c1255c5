/* SPDX-License-Identifier: MIT */
#pragma once

#include "page_base.h"

#include <memory>

class QListWidget;

namespace utility {
class AlarmHandOver;
}

// The "Event" page (tab position 5): a log of the MCU's alarms. It has no
// start sequence; lines are added whether it is shown or not.
class CDialogConfigTab6 : public utility::PageBase {
    Q_OBJECT

public:
    static constexpr int kMaxLines = 100;

    explicit CDialogConfigTab6(QWidget* parent = nullptr);
    ~CDialogConfigTab6() override;

    // The alarm callback registered with the library; runs on its alarm
    // threads.
    static void onSystemAlarm(unsigned char alarm);

signals:
    // A line has been added (the Monitor page marks the alarm).
    void lineAdded(const QString& line);

private:
    void addLine(const QString& line);

    QListWidget* list_;
    // Declared last: it goes first, before anything its lines touch.
    std::unique_ptr<utility::AlarmHandOver> handOver_;
};
