// SPDX-License-Identifier: MIT
// A reply that misses its 1000 ms wait can still arrive while the next
// request for the same command waits, and was then taken as that request's
// answer: the caller got success with a value the device no longer had. The
// next request now waits for the late reply (or a grace period) first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "krm5830.h"
#include "sim_process.h"

namespace {

using krm5830::testing::SimProcess;

void control(SimProcess& sim, const std::string& line) {
    const std::string reply = sim.command(line);
    ASSERT_EQ(reply.rfind("OK", 0), 0u) << line << ": " << reply;
}

TEST(LateReply, StaleReplyIsNotTakenAsTheNextRequestsAnswer) {
    SimProcess sim;
    ::setenv("KRM5830_PORT", sim.linkPath().c_str(), 1);
    ASSERT_EQ(Connect(), KRM5830_OK);
    control(sim, "set watchdog_timeout 60");

    // The answer "60" leaves the device 1300 ms after the request: too late.
    control(sim, "fault delay 1300 1");
    int enable = -1, timeout = -1;
    ASSERT_EQ(GetWatchdogConfig(&enable, &timeout), KRM5830_E_TIMEOUT);

    ASSERT_EQ(SetWatchdogTimer(90), 1);
    // The next read's own answer comes 600 ms after it, so the late "60"
    // lands (about 1300 ms after the first read) while this read waits.
    control(sim, "fault delay 600 1");
    EXPECT_EQ(GetWatchdogConfig(&enable, &timeout), KRM5830_OK);
    EXPECT_EQ(timeout, 90) << "a success must carry the device's value";
    Disconnect();
}

}  // namespace
