// SPDX-License-Identifier: MIT
// The waits between tries to reopen a lost line.
#include <gtest/gtest.h>

#include <vector>

#include "backoff.h"

using krm5830::Backoff;
using namespace std::chrono_literals;

TEST(Backoff, DoublesFromATenthOfASecondToTwoSecondsAndStartsOverWhenReset) {
    Backoff backoff;
    std::vector<std::chrono::milliseconds> waits;
    for (int i = 0; i < 8; ++i) waits.push_back(backoff.next());
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 400ms, 800ms, 1600ms, 2000ms, 2000ms, 2000ms}));
    backoff.reset();
    EXPECT_EQ(backoff.next(), 100ms);
}
