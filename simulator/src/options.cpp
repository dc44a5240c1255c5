// SPDX-License-Identifier: MIT
#include "options.h"

#include <algorithm>
#include <string_view>

#include "number.h"

namespace krm5830::sim {

namespace {

// Fills an Options from the command line by looking each argument up in tables that pair a name
// with a pointer to the member it sets. Switches store true, path options store the following
// argument, and the two numeric options are matched by name in the parser and range-checked.
// Arguments are handled from left to right, so a repeated option keeps its last value, and the
// first error ends parsing with its message.
struct Flag {
    std::string_view name;
    bool Options::*target;
};

struct PathOption {
    std::string_view name;
    std::string Options::*target;
};

// A new switch needs only a row here and a bool member in Options; the usage text is separate and
// has to be extended by hand.
constexpr Flag kFlags[] = {
    {"--stdin", &Options::controlOnStdin},
    {"--static", &Options::staticValues},
    {"--no-chance-alarms", &Options::noChanceAlarms},
    {"--help", &Options::help},
};

constexpr PathOption kPaths[] = {
    {"--link", &Options::link},
    {"--device", &Options::device},
    {"--control", &Options::control},
    {"--state", &Options::stateFile},
};

constexpr long kMaxBaud = 4000000;

}  // namespace

// After an error, `o` keeps whatever the earlier arguments stored. --help does not stop parsing,
// so a bad argument after it is still reported.
std::string parseOptions(int argc, const char* const* argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto flag = std::find_if(std::begin(kFlags), std::end(kFlags), [&](const Flag& f) { return f.name == arg; });
        if (flag != std::end(kFlags)) {
            o.*(flag->target) = true;
            continue;
        }
        auto path = std::find_if(std::begin(kPaths), std::end(kPaths), [&](const PathOption& p) { return p.name == arg; });
        const bool numeric = arg == "--pace-baud" || arg == "--seed";
        // Tested before a value is looked for, so an unknown name at the end is reported as
        // unknown and not as lacking a value.
        if (path == std::end(kPaths) && !numeric) return "unknown option: " + std::string(arg);
        if (i + 1 >= argc) return std::string(arg) + " needs a value";
        // The next argument is taken as it stands, even if it looks like an option: "--link
        // --stdin" stores "--stdin" as the path and leaves the switch unset.
        const std::string_view value = argv[++i];
        if (path != std::end(kPaths)) {
            if (value.empty()) return std::string(arg) + " needs a path";
            o.*(path->target) = value;
        } else if (arg == "--pace-baud") {
            // Zero is refused here; unlimited speed is what leaving the option out gives.
            auto baud = parseNumberIn(value, 1, kMaxBaud);
            if (!baud) return "--pace-baud needs a rate from 1 to " + std::to_string(kMaxBaud);
            o.paceBaud = *baud;
        } else {
            auto seed = parseNumberIn(value, 0, UINT32_MAX);
            if (!seed) return "--seed needs a number from 0 to " + std::to_string(UINT32_MAX);
            // The range check makes this cast lossless. Since seed is optional, an explicit 0
            // stays distinct from no seed.
            o.seed = static_cast<uint32_t>(*seed);
        }
    }
    return {};
}

const char* usageText() {
    return "usage: krm5830-mcu-sim [options]\n"
           "Simulates the board's MCU at the far end of a serial line.\n"
           "\n"
           "  (default)          create a pseudo-terminal; prints 'PORT <path>' when ready\n"
           "  --link PATH        keep a symbolic link at PATH pointing at the line\n"
           "  --device PATH      serve a real serial device (115200 8N1) instead\n"
           "  --control PATH     control channel on a Unix-domain socket at PATH\n"
           "  --stdin            also take control lines on standard input\n"
           "  --state FILE       saved settings: loaded at start, written by save-to-flash\n"
           "  --static           fixed values: no drift, no bumps, no automatic alarms\n"
           "  --pace-baud N      send at most N baud (10 bits per byte)\n"
           "  --seed N           seed of the live values\n"
           "  --no-chance-alarms live values without the chance cranking dips, load dumps\n"
           "                     and heat soak that raise alarms (alarms come when asked)\n"
           "  --help             this text\n"
           "\n"
           "Control commands: see README.md, or send 'help'.\n";
}

}  // namespace krm5830::sim
