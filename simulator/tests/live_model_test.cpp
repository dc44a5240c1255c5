// SPDX-License-Identifier: MIT
// The live board over simulated hours: chance events raise alarms now and
// then, and without them the drift alone never does, engine off or running.
#include <gtest/gtest.h>

#include "live_model.h"

namespace krm5830::sim::test {
namespace {

// Alarms raised over `ticks` ticks from the factory state.
int alarmsOver(bool chanceAlarms, long ignition, int ticks) {
    LiveModel model(7, chanceAlarms);
    McuState state = McuState::factory();
    state[Field::Ignition] = ignition;
    int raised = 0;
    for (int i = 0; i < ticks; ++i) raised += model.tick(state).has_value();
    return raised;
}

TEST(LiveModel, ChanceAlarmsComeOnlyWhenWanted) {
    constexpr int kTwoHours = 2 * 3600 * 10;
    for (const long ignition : {0L, 1L}) {
        SCOPED_TRACE(ignition);
        EXPECT_GT(alarmsOver(true, ignition, kTwoHours), 10);
        EXPECT_EQ(alarmsOver(false, ignition, kTwoHours), 0);
    }
}

}  // namespace
}  // namespace krm5830::sim::test
