// SPDX-License-Identifier: MIT
// The outgoing queue: delayed frames are bounded, and what it refuses is reported.
#include <gtest/gtest.h>

#include "sender.h"

namespace krm5830::sim::test {
namespace {

TEST(Sender, DelayedFramesAreBoundedAndRefusalsReported) {
    Sender sender(0);
    const auto later = Sender::Clock::now() + std::chrono::hours(1);
    size_t accepted = 0;
    for (size_t i = 0; i < Sender::kMaxDelayed + 100; ++i) accepted += sender.send({0xF1, 1, 2, 3, 0xF2}, later);
    EXPECT_EQ(accepted, Sender::kMaxDelayed);
    EXPECT_EQ(sender.delayedCount(), Sender::kMaxDelayed);

    // Frames due now are bounded separately (by bytes the line has not taken).
    const std::vector<uint8_t> big(256 * 1024, 0x55);
    size_t taken = 0;
    for (int i = 0; i < 8; ++i) taken += sender.send(big, Sender::Clock::now());
    EXPECT_EQ(taken, 4u);

    sender.discard();
    EXPECT_EQ(sender.delayedCount(), 0u);
    EXPECT_TRUE(sender.send({1}, later));
}

}  // namespace
}  // namespace krm5830::sim::test
