/* SPDX-License-Identifier: MIT */
#pragma once

#include <chrono>
#include <string>

namespace krm5830ctl {

// ISO 8601 local time with milliseconds and UTC offset: 2024-03-05T14:07:09.045+01:00.
std::string isoLocalTime(std::chrono::system_clock::time_point when);

}  // namespace krm5830ctl
