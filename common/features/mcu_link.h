/* SPDX-License-Identifier: MIT */
// The link to the MCU as programs on the library see it: which port the
// library opens, and one place that turns the library's result codes into
// errors a user can act on.
#pragma once

#include <string>

namespace krm5830ctl {

// Points the library at `path` (the library reads KRM5830_PORT at Connect).
void usePort(const std::string& path);

// Throws the CtlError that `result` of library function `function` stands for;
// returns when the call succeeded (result 1).
void expectQuery(int result, const char* function);
void expectSet(int result, const char* function);

}  // namespace krm5830ctl
