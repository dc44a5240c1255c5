/* SPDX-License-Identifier: MIT */
#pragma once

#include "page_base.h"

// The "I/O" page (tab position 2).
class CDialogConfigTab3 : public utility::PageBase {
    Q_OBJECT

public:
    explicit CDialogConfigTab3(QWidget* parent = nullptr);
};
