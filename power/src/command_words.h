/* SPDX-License-Identifier: MIT */
// Splits an action command into program and arguments the way a shell splits
// words (blanks, '...', "...", backslash), without running a shell: no
// variables, globbing, pipes or redirections.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace krm5830power {

// Empty optional on an unterminated quote or a trailing backslash.
std::optional<std::vector<std::string>> splitCommandWords(const std::string& command);

}  // namespace krm5830power
