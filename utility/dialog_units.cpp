// SPDX-License-Identifier: MIT
#include "dialog_units.h"

#include <QApplication>
#include <QFontMetrics>

namespace utility {
namespace {

// Scales like the classic MulDiv: rounds halves away from zero.
int scale(int value, int numerator, int denominator)
{
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Average over the 52 letters, rounded to the nearest pixel.
    baseX_ = std::max(1, (metrics.horizontalAdvance(alphabet) / 26 + 1) / 2);
    baseY_ = std::max(1, metrics.height());
}

int DialogUnits::x(int units) const { return scale(units, baseX_, 4); }

int DialogUnits::y(int units) const { return scale(units, baseY_, 8); }

QRect DialogUnits::toPixels(const QRect& units) const
{
    return {x(units.x()), y(units.y()), x(units.width()), y(units.height())};
}

QFont dialogFont()
{
    return QApplication::font();
}

}  // namespace utility
