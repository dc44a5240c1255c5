/* SPDX-License-Identifier: MIT */
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace utility {

// Where a window of client size `wanted` goes so that all of it, its frame
// and title bar (`frame`) included, lies within the screen's `available`
// area: as large as it wants up to that, at `where` (its client area's top
// left) if it fits there, else moved in. Returns the client area.
QRect fitWindow(QSize wanted, QRect available, QMargins frame, QPoint where);

}  // namespace utility
