// SPDX-License-Identifier: MIT
#include "result_reason.h"

#include "port_candidates.h"

#include <krm5830.h>

#include <sys/stat.h>

#include <cstdlib>

namespace utility {
namespace {

// The port Connect opens first: $KRM5830_PORT, else the service's socket
// when it exists.
bool throughSocket()
{
    const char* named = std::getenv("KRM5830_PORT");
    const char* path = named != nullptr && *named != '\0' ? named : portdiag::kDaemonSocket;
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

QString failureReason(int result)
{
    switch (result) {
    case KRM5830_E_PORT:
        return QStringLiteral("no connection to the MCU");
    case KRM5830_E_WRITE:
        return QStringLiteral("the line to the MCU could not be written");
    case KRM5830_E_TIMEOUT:
        return QStringLiteral("the MCU did not answer");
    case KRM5830_E_THREAD:
        return QStringLiteral("the link could not be started");
    case KRM5830_E_RANGE:
    case KRM5830_E_NULL:
        return QStringLiteral("no valid value selected; nothing was sent");
    default:
        break;
    }
    if (throughSocket())
        return QStringLiteral("refused: krm5830d's read-only socket takes no settings "
                              "(or the MCU refused the value)");
    return QStringLiteral("the MCU refused it");
}

QString failureReport(const QString& failure, int result)
{
    return failure + QStringLiteral(" \u2014 ") + failureReason(result);
}

}  // namespace utility
