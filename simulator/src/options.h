/* SPDX-License-Identifier: MIT */
// Command-line options of krm5830-mcu-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krm5830::sim {

struct Options {
    std::string link;     // symbolic link kept pointing at the line
    std::string device;   // real serial device instead of a pseudo-terminal
    std::string control;  // control socket path
    std::string stateFile;
    bool controlOnStdin = false;
    bool staticValues = false;
    bool noChanceAlarms = false;  // live values without the dips, load dumps and heat soak that raise alarms
    bool help = false;
    long paceBaud = 0;  // 0: write as fast as the line takes it
    std::optional<uint32_t> seed;
};

// Returns an empty string, or what is wrong with the arguments.
std::string parseOptions(int argc, const char* const* argv, Options& options);

const char* usageText();

}  // namespace krm5830::sim
