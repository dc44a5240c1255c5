// SPDX-License-Identifier: MIT
#include <QCommandLineParser>

#include "app.h"

int main(int argc, char** argv)
{
    CKRM5830_UtilityApp app(argc, argv);
    // --help and --version answer and end here (the manual page is made from
    // them); the dialog itself takes no options.
    app.setApplicationVersion(QStringLiteral(KRM5830_VERSION));
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Shows the KRM5830 board's versions and live status and reads and sets every MCU feature\n"
        "on six pages; logs the MCU's alarms and plots voltage, ignition and acceleration live.\n"
        "The MCU's port is $KRM5830_PORT when set, else the krm5830d service's socket\n"
        "/run/krm5830/krm5830.sock, then /dev/ttyS4, then /dev/krm5830.\n"
        "Qt's own options (-platform, -style, ...) apply as well."));
    options.addHelpOption();
    options.addVersionOption();
    options.process(app);
    return app.run();
}
