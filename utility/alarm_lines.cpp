// SPDX-License-Identifier: MIT
#include "alarm_lines.h"

#include <array>

namespace utility {
namespace {

// Position = bit of the alarm value.
const std::array<const char*, 4> kAlarmBitTexts = {
    "Over voltage", "Lower voltage", "Over temperature", "Lower temperature"};

}  // namespace

QStringList alarmTexts(unsigned char value)
{
    QStringList texts;
    for (std::size_t bit = 0; bit < kAlarmBitTexts.size(); ++bit) {
        // A value of 5 has bits 0 and 2 set and gives "Over voltage" and "Over temperature"; 0
        // gives an empty list.
        if (value & (1u << bit))
            texts << QString::fromLatin1(kAlarmBitTexts[bit]);
    }
    return texts;
}

QString alarmLine(const QDateTime& time, const QString& text)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    // Gives, for example, "2026/03/05 14:07:09:045 ==> ". The text is appended outside the format,
    // so a percent sign in it stays as it is.
    return QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d:%03d ==> ", date.year(), date.month(),
                             date.day(), clock.hour(), clock.minute(), clock.second(),
                             clock.msec())
           + text;
}

}  // namespace utility
