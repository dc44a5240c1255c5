/* SPDX-License-Identifier: MIT */
// The link to the MCU as the tool uses it: one session per run, and one
// place that turns the library's result codes into errors a user can act on.
#pragma once

#include <string>
#include <vector>

namespace krm5830ctl {

// Device names the library tries when no port is named; kept in step with it.
std::vector<std::string> defaultPortCandidates();

// The port the library will open: $KRM5830_PORT alone, or the defaults.
std::vector<std::string> portCandidates();

// Points the library at `path` (the library reads KRM5830_PORT at Connect).
void usePort(const std::string& path);

// Connected for its lifetime; throws CtlError(Port) with the reason when the
// port cannot be opened.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

// Throws the CtlError that `result` of library function `function` stands for;
// returns when the call succeeded (result 1).
void expectQuery(int result, const char* function);
void expectSet(int result, const char* function);

}  // namespace krm5830ctl
