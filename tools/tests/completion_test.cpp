// SPDX-License-Identifier: MIT
// The bash completion script, run by bash against the built program.
#include <filesystem>

#include "ctl_fixture.h"

namespace krm5830ctl::testing {
namespace {

struct Completion {
    std::string line;      // typed so far
    // The order counts, because the joined candidates are compared as one string.
    std::string expected;  // COMPREPLY, space-separated
};

const std::vector<Completion> kCompletions = {
    {"krm5830ctl se", "set session"},
    {"krm5830ctl ses", "session"},
    {"krm5830ctl get wa", "watchdog wake-on-lan"},
    {"krm5830ctl set led1 g", "green"},
    {"krm5830ctl set sim wwan2=", "1 2"},
    {"krm5830ctl set delay --on-time 1", "10s 1min 10min 15min 1h"},
    {"krm5830ctl set watchdog --t", "--timeout"},
    {"krm5830ctl gsensor read DATAX", "DATAX0 DATAX1"},
    {"krm5830ctl --port /dev/nul", "/dev/null"},
};

TEST(Completion, BashScriptCompletesFromTheFeatureTable) {
    // This directory goes first on PATH, so that the script finds the program just built before an
    // installed one.
    const std::string bin = std::filesystem::path(KRM5830CTL_PATH).parent_path();
    for (const auto& c : kCompletions) {
        // Bash would set the COMP_ variables itself on a Tab press. COMP_POINT is the line's
        // length, which puts the cursor at the end: 13 for "krm5830ctl se". The line is pasted
        // between single quotes, so a case must not contain one. With '=' among the word breaks,
        // "wwan2=" expects "1 2" without the prefix.
        const std::string script = "source '" KRM5830CTL_COMPLETION "'\n"
                                   "COMP_WORDBREAKS=$' \\t\\n\"\\'><=;|&(:'\n"
                                   "COMP_LINE='" + c.line + "'; COMP_POINT=${#COMP_LINE}\n"
                                   "PATH='" + bin + "':$PATH _krm5830ctl; echo \"${COMPREPLY[*]}\"\n";
        const RunResult r = runProgram({"/bin/bash", "-c", script});
        EXPECT_EQ(r.out, c.expected + "\n") << c.line << "\n" << r.err;
    }
}

}  // namespace
}  // namespace krm5830ctl::testing
