/* SPDX-License-Identifier: MIT */
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace utility {

// The texts of the alarm bits set in value, bit 0 first; bits 4 to 7 carry
// no text.
QStringList alarmTexts(unsigned char value);

// One line of the event list: local time with milliseconds, then the text.
QString alarmLine(const QDateTime& time, const QString& text);

}  // namespace utility
