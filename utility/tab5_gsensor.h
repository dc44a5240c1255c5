#pragma once

#include "page_base.h"

// The "G-Sensor" page (tab position 4).
class CDialogConfigTab5 : public utility::PageBase {
    Q_OBJECT

public:
    explicit CDialogConfigTab5(QWidget* parent = nullptr);
};
