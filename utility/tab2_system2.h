/* SPDX-License-Identifier: MIT */
#pragma once

#include "page_base.h"

// The "System 2" page: power on/off delay timers, RTC wake-up, watchdog.
class CDialogConfigTab2 : public utility::PageBase {
    Q_OBJECT

public:
    explicit CDialogConfigTab2(QWidget* parent = nullptr);

private:
    void setWakeUpTimer();
};
