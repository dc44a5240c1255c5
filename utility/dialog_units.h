/* SPDX-License-Identifier: MIT */
#pragma once

#include <QFont>
#include <QRect>

namespace utility {

// Forms are laid out in dialog units, which scale with the dialog font:
// one horizontal unit is a quarter of the font's average character width,
// one vertical unit an eighth of its character height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int x(int units) const;
    int y(int units) const;
    QRect toPixels(const QRect& units) const;

    int baseX() const { return baseX_; }
    int baseY() const { return baseY_; }

private:
    int baseX_;
    int baseY_;
};

// The font every form of the utility uses: the desktop's general UI font.
QFont dialogFont();

}  // namespace utility
