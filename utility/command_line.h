/* SPDX-License-Identifier: MIT */
#pragma once

#include <QStringList>

namespace utility {

// Reads the utility's command line (arguments[0] is the program): --port
// PATH points the library at that port, as krm5830ctl's option does;
// --help and --version answer and end the program here (the manual page is
// made from them).
void readCommandLine(const QStringList& arguments);

}  // namespace utility
