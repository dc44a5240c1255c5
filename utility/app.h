/* SPDX-License-Identifier: MIT */
#pragma once

#include <QApplication>

// The application: runs the main dialog modally and ends when it closes.
class CKRM5830_UtilityApp : public QApplication {
    Q_OBJECT

public:
    CKRM5830_UtilityApp(int& argc, char** argv);

    int run();
};
