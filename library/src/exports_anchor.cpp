// SPDX-License-Identifier: MIT
// The shared library's code lives in krm5830_internal, linked whole; this
// translation unit only gives the target a source of its own.
#include "krm5830.h"
