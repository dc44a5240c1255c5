#pragma once

#include "page_base.h"

// The "Event" page (tab position 5).
class CDialogConfigTab6 : public utility::PageBase {
    Q_OBJECT

public:
    explicit CDialogConfigTab6(QWidget* parent = nullptr);
};
