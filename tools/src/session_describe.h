/* SPDX-License-Identifier: MIT */
// The feature table, the G-sensor register map, the alarm bits and the
// whole-configuration commands as one JSON object: what a program talking to
// `krm5830ctl session` shows, in the dialog program's words.
#pragma once

#include "codecs.h"

namespace krm5830ctl {

// {"features": [...], "gsensor": {"registers": [...]}, "alarms": [...], "commands": [...]}
Json describeEverything();

}  // namespace krm5830ctl
