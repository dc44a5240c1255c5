/* SPDX-License-Identifier: MIT */
#pragma once

#include <QIcon>

namespace utility {

// The application icon, drawn rather than shipped as an image file.
QIcon applicationIcon();

}  // namespace utility
