// SPDX-License-Identifier: MIT
#include "port_candidates.h"

#include <cstdlib>

namespace portdiag {

// Lists the device paths to try: a non-empty KRM5830_PORT replaces the defaults, and an empty one
// counts as unset.
std::vector<std::string> defaultPortCandidates() { return {"/dev/ttyS4", "/dev/krm5830"}; }

std::vector<std::string> portCandidates() {
    if (const char* env = std::getenv("KRM5830_PORT"); env != nullptr && *env != '\0') return {env};
    return defaultPortCandidates();
}

}  // namespace portdiag
