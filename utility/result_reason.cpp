// SPDX-License-Identifier: MIT
#include "result_reason.h"

#include "mcu_port.h"
#include "result_words.h"

namespace utility {

// Turns a result code into a sentence worded for the port named at that moment, and joins it to a
// failure text.
QString failureReason(int result, bool isSet)
{
    const auto route = krm5830ctl::routeOf(namedPort());
    return QString::fromStdString(krm5830ctl::resultSentence(result, isSet, route));
}

QString failureReport(const QString& failure, int result)
{
    return failure + QStringLiteral(" \u2014 ") + failureReason(result);
}

}  // namespace utility
