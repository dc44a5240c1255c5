/* SPDX-License-Identifier: MIT */
// Everything the service is told, from /etc/krm5830/power.conf and the
// command line (the command line wins).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "power_policy.h"
#include "seconds.h"

namespace krm5830power {

inline constexpr const char* kDefaultConfigPath = "/etc/krm5830/power.conf";

struct ServiceSettings {
    PolicySettings policy;
    Seconds pollInterval{0.5};
    std::string port;                       // empty: the library's default or KRM5830_PORT
    std::vector<std::string> actionCommand;  // empty: logind's PowerOff
    Seconds actionTimeout{5};                // the action's longest run before it counts as failed
    std::string busAddress;                 // empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS)
    bool dryRun = false;
    bool once = false;
};

// Exit status of a bad command line, configuration file or value.
inline constexpr int kUsageExit = 2;

// Fills `settings` from the command line and the configuration file. Returns
// -1 to go on, otherwise the exit status (0 after --help, kUsageExit after an
// error, which it has printed to standard error).
int readSettings(int argc, char** argv, ServiceSettings& settings);

// The same again, with the configuration file as it is now (a reload):
// fills a fresh `settings`; the error in words, if any.
std::optional<std::string> rereadSettings(int argc, char** argv, ServiceSettings& settings);

}  // namespace krm5830power
