/* SPDX-License-Identifier: MIT */
#pragma once

#include "page_base.h"

// The "System 1" page: BIOS and MCU versions, live ignition and input
// voltage, power type, low-battery protection level.
class CDialogConfigTab1 : public utility::PageBase {
    Q_OBJECT

public:
    explicit CDialogConfigTab1(QWidget* parent = nullptr);

protected:
    void staleValuesLost() override;

private:
    void pollIgnitionOrVoltage();

    int pollCounter_ = 0;  // even: ignition next, odd: voltage next
};
