// SPDX-License-Identifier: MIT
#include "app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace utility {
namespace {

QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content; this keeps the area outside the rounded corners clear.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // All measures are fractions of size, so the proportions hold: at 32 the frame is 28.16 wide
    // and its pen 2.
    const QRectF frame(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
    painter.setPen(QPen(QColor(20, 60, 110), size / 16.0));
    painter.setBrush(QColor(40, 110, 190));
    painter.drawRoundedRect(frame, size * 0.15, size * 0.15);
    QFont font;
    font.setBold(true);
    font.setPixelSize(static_cast<int>(size * 0.62));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(frame, Qt::AlignCenter, QStringLiteral("K"));
    return pixmap;
}

}  // namespace

QIcon applicationIcon()
{
    QIcon icon;
    // Each size is drawn afresh, which keeps small icons sharper than scaling one down.
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(drawIcon(size));
    return icon;
}

}  // namespace utility
