// SPDX-License-Identifier: MIT
#include "result_reason.h"

#include "mcu_port.h"

#include <krm5830.h>

namespace utility {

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
    if (connectsThroughService())
        return QStringLiteral("refused: krm5830d's read-only socket takes no settings "
                              "(or the MCU refused the value)");
    return QStringLiteral("the MCU refused it");
}

QString failureReport(const QString& failure, int result)
{
    return failure + QStringLiteral(" \u2014 ") + failureReason(result);
}

}  // namespace utility
