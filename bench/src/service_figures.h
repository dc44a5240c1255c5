/* SPDX-License-Identifier: MIT */
// Figures of the krm5830d service, measured in the same run as the direct
// ones: one library client through the service, 16 and 64 clients asking at
// once, an alarm fanned out to 16 clients, the service's idle CPU and its
// resident memory with 64 clients, and a bare relay on the same line as the
// floor under them.
#pragma once

#include <string>

#include "report.h"

namespace bench {

class Responder;

struct DirectBaseline {
    double libraryP50Us = 0;       // GetMCUVersion through the library, directly
    double libraryPerSecond = 0;   // one direct client back to back
    double libraryCpuUs = 0;       // host CPU per direct exchange
    double alarmP50Us = 0;         // direct alarm latency
};

// The library must be disconnected; it is left disconnected. The service runs
// on the responder's MCU line for the duration.
void runServiceFigures(Report& report, const std::string& daemonPath, Responder& responder,
                       const DirectBaseline& direct, int rounds, int idleSeconds);

}  // namespace bench
