// SPDX-License-Identifier: MIT
#include "app.h"

#include "main_dialog.h"

CKRM5830_UtilityApp::CKRM5830_UtilityApp(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("KRM5830_Utility"));
    // Lets desktops match the window to its installed desktop entry and icon.
    setDesktopFileName(QStringLiteral("krm5830-utility"));
    // Settings-store key name; the utility stores no settings.
    setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
}

int CKRM5830_UtilityApp::run()
{
    CKRM5830_UtilityDlg dialog;
    dialog.exec();
    return 0;
}
