// SPDX-License-Identifier: MIT
#include "timestamp.h"

#include <cstdio>
#include <ctime>

namespace krm5830ctl {

// Splits the time into whole seconds for localtime_r and a millisecond remainder, then joins both
// with the zone offset.
std::string isoLocalTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch());
    // Rounding down keeps millis at 0-999 before the epoch too: -1 ms gives second -1 and 999.
    const std::time_t seconds = static_cast<std::time_t>(floor<std::chrono::seconds>(ms).count());
    const int millis = static_cast<int>(ms.count() - seconds * 1000LL);
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm; ISO 8601 extended form wants +hh:mm
    char out[64];
    // +0130 is cut into +01 and 30.
    std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date, millis, zone, zone + 3);
    return out;
}

}  // namespace krm5830ctl
