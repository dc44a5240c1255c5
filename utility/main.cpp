// SPDX-License-Identifier: MIT
#include "app.h"
#include "command_line.h"

int main(int argc, char** argv)
{
    CKRM5830_UtilityApp app(argc, argv);
    app.setApplicationVersion(QStringLiteral(KRM5830_VERSION));
    utility::readCommandLine(app.arguments());
    return app.run();
}
