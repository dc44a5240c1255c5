// SPDX-License-Identifier: MIT
#include "command_line.h"

#include "mcu_port.h"

#include <QCommandLineParser>

namespace utility {

// Declares the options to Qt's parser, lets it check the arguments, and calls usePort only when
// --port was given, so otherwise no port is set here.
void readCommandLine(const QStringList& arguments)
{
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Shows the KRM5830 board's versions and live status and reads and sets every MCU feature\n"
        "on six pages; logs the MCU's alarms and plots voltage, ignition and acceleration live.\n"
        "The MCU's port is --port PATH when given, else $KRM5830_PORT when set, else the krm5830d\n"
        "service's socket /run/krm5830/krm5830.sock, then /dev/ttyS4, then /dev/krm5830.\n"
        "Qt's own options (-platform, -style, ...) apply as well."));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("The MCU's serial device, or krm5830d's socket."),
                                  QStringLiteral("PATH"));
    options.addOption(port);
    // An unknown option, or --port without its PATH, also ends the program here with an error
    // message and status 1.
    options.process(arguments);
    // The last of repeated options wins: --port /dev/ttyS4 --port /dev/krm5830 passes on
    // /dev/krm5830.
    if (options.isSet(port))
        usePort(options.value(port).toStdString());
}

}  // namespace utility
