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
    const CountdownSettings derived{Seconds(2), std::nullopt, Seconds(30)};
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
        const CountdownPlan plan = planCountdown(c.settings, c.delay, c.settings.debounce);
        EXPECT_EQ(plan.length, Seconds(c.length)) << c.name;
        EXPECT_EQ(hasWarning(plan), c.warning) << c.name;
        EXPECT_FALSE(plan.notes.empty()) << c.name;
    }
}

TEST(CountdownPlan, CountsFromTheLastReadingThatSawTheIgnitionOn) {
    const CountdownSettings derived{Seconds(2), std::nullopt, Seconds(10)};
    const OffDelay twenty{true, Seconds(20)};
    // Key-off just after an "on" reading: seen 5 s later, confirmed 2 s after that.
    EXPECT_EQ(planCountdown(derived, twenty, Seconds(7)).length, Seconds(3));
    // Seen only after the MCU's delay less the margin: at once, with a warning.
    const CountdownPlan late = planCountdown(derived, twenty, Seconds(12));
    EXPECT_EQ(late.length, Seconds(0));
    EXPECT_TRUE(hasWarning(late));
}

TEST(MarginProblem, PollIntervalDebounceAndMarginMustFitInTheDelay) {
    const struct {
        double poll, debounce, margin;
        std::optional<OffDelay> delay;
        bool problem;
    } cases[] = {
        {10, 2, 10, OffDelay{true, Seconds(20)}, true},  // 22 s > 20 s
        {8, 2, 10, OffDelay{true, Seconds(20)}, false},  // exactly fits
        {0.5, 2, 30, OffDelay{true, Seconds(60)}, false},
        {0.5, 2, 30, OffDelay{true, Seconds(20)}, true},
        {10, 2, 10, OffDelay{false, Seconds(20)}, false},  // the MCU cuts at once: nothing fits
        {10, 2, 10, std::nullopt, false},                  // unknown: warned about when it counts
    };
    for (const auto& c : cases) {
        const CountdownSettings settings{Seconds(c.debounce), std::nullopt, Seconds(c.margin)};
        const auto problem = marginProblem(settings, Seconds(c.poll), c.delay);
        EXPECT_EQ(problem.has_value(), c.problem) << c.poll << " " << c.debounce << " " << c.margin;
        if (problem) {
            for (const char* key : {"poll-interval", "debounce", "margin"})
                EXPECT_NE(problem->find(key), std::string::npos) << *problem;
        }
    }
}

}  // namespace
}  // namespace krm5830power
