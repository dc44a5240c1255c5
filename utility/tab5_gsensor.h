/* SPDX-License-Identifier: MIT */
#pragma once

#include "page_base.h"

class QTreeWidget;

// The "G-Sensor" page (tab position 4): raw access to the acceleration
// sensor's registers, their table, and the X, Y, Z readings while shown.
class CDialogConfigTab5 : public utility::PageBase {
    Q_OBJECT

public:
    explicit CDialogConfigTab5(QWidget* parent = nullptr);

protected:
    void staleValuesLost() override;

private:
    int selectedRegister() const;
    void readRegister();
    void writeInitialValue();
    void writeRegister();
    bool write(int address, unsigned char value);
    // Empties the table and fills it again; false when a read failed. The
    // outcome is reported unless the caller reports for itself.
    bool refreshTable(bool reportOutcome = true);
    void orderTabStops();
    void showAcceleration();

    QTreeWidget* table_;
    bool initialValueWritten_ = false;
};
