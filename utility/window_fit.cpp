// SPDX-License-Identifier: MIT
#include "window_fit.h"

#include <algorithm>

namespace utility {

// Shrinks the wanted client size to what the available area leaves inside the frame, at least 1x1,
// then shifts the position so the framed window stays within that area.
QRect fitWindow(QSize wanted, QRect available, QMargins frame, QPoint where)
{
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    const QSize size = wanted.boundedTo(room.expandedTo(QSize(1, 1)));
    const int minX = available.left() + frame.left();
    const int minY = available.top() + frame.top();
    // QRect::right() is left + width - 1, hence the + 1.
    const int maxX = available.right() + 1 - frame.right() - size.width();
    const int maxY = available.bottom() + 1 - frame.bottom() - size.height();
    // With no room maxX falls below minX, which std::clamp forbids; the top left corner then wins.
    return {QPoint(std::clamp(where.x(), minX, std::max(minX, maxX)),
                   std::clamp(where.y(), minY, std::max(minY, maxY))),
            size};
}

}  // namespace utility
