/* SPDX-License-Identifier: MIT */
// Utility start-up: from process start to the last of the System 1 page's
// start-sequence reads, watched from the simulator's side of the line.
#pragma once

#include <string>

#include "samples.h"

namespace bench {

struct UtilityStart {
    Samples total;            // per run, ns
    double inheritedMs = 0;   // the page's own stage gaps
    std::string error;        // set when no figure could be taken
};

UtilityStart measureUtilityStart(const std::string& utility, const std::string& simulator, int runs);

}  // namespace bench
