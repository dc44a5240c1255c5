// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "countdown_plan.h"

namespace krm5830power {
namespace {

// Checks how the MCU's power-off delay turns into a countdown. One test maps the delay codes to
// seconds; the other runs planCountdown over derived and fixed countdowns, with the delay long,
// short, off or unknown. Warnings are recognised by the "warning: " prefix of a note, so the
// wording after it may change freely.
bool hasWarning(const CountdownPlan& plan) {
    for (const auto& note : plan.notes)
        if (note.rfind("warning: ", 0) == 0) return true;
    return false;
}

TEST(OffDelayCodes, MapTheEightCodesAndRejectOthers) {
    const double expected[] = {20, 60, 300, 600, 1800, 3600, 21600, 64800};
    for (int code = 0; code < 8; ++code) EXPECT_EQ(offDelayOfCode(code), Seconds(expected[code])) << code;
    // The codes next to either end of the range must give an empty result.
    EXPECT_FALSE(offDelayOfCode(-1));
    EXPECT_FALSE(offDelayOfCode(8));
}

TEST(CountdownPlan, LengthAndWarningsFollowTheMcuAndTheSettings) {
    // The values are debounce, fixed countdown and margin. Derived: 60 - 2 - 30 = 28, while 20 - 2
    // - 30 is negative and becomes 0 with a warning.
    const CountdownSettings derived{Seconds(2), std::nullopt, Seconds(30)};
    // A fixed countdown keeps its 20 s in every case; with a 20 s delay, debounce and countdown
    // take 22 s, hence the warning.
    const CountdownSettings fixed{Seconds(2), Seconds(20), Seconds(30)};
    const struct {
        const char* name;
        CountdownSettings settings;
        std::optional<OffDelay> delay;
        double length;
        bool warning;
    } cases[] = {
        {"delay minus debounce and margin", derived, OffDelay{true, Seconds(60)}, 28, false},
        {"delay shorter than debounce and margin", derived, OffDelay{true, Seconds(20)}, 0, true},
        {"delay off: at once", derived, OffDelay{false, Seconds(600)}, 0, false},
        {"delay unknown: at once", derived, std::nullopt, 0, true},
        {"fixed within the delay", fixed, OffDelay{true, Seconds(60)}, 20, false},
        {"fixed outlasting the delay", fixed, OffDelay{true, Seconds(20)}, 20, true},
        {"fixed with the delay off", fixed, OffDelay{false, Seconds(60)}, 20, true},
        {"fixed with the delay unknown", fixed, std::nullopt, 20, true},
    };
    for (const auto& c : cases) {
        const CountdownPlan plan = planCountdown(c.settings, c.delay);
        EXPECT_EQ(plan.length, Seconds(c.length)) << c.name;
        EXPECT_EQ(hasWarning(plan), c.warning) << c.name;
        EXPECT_FALSE(plan.notes.empty()) << c.name;
    }
}

}  // namespace
}  // namespace krm5830power
