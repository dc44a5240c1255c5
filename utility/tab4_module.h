/* SPDX-License-Identifier: MIT */
#pragma once

#include "page_base.h"

// The "Module" page (tab position 3).
class CDialogConfigTab4 : public utility::PageBase {
    Q_OBJECT

public:
    explicit CDialogConfigTab4(QWidget* parent = nullptr);

private:
    void applySlotMode();
};
