// SPDX-License-Identifier: MIT
// The policy driven with a hand-held clock: seconds pass only when the test says.
#include <gtest/gtest.h>

#include "power_policy.h"

namespace krm5830power {
namespace {

using Phase = PowerPolicy::Phase;

// Drives PowerPolicy with made-up times and checks its phase, its log and how often it asks for a
// shutdown. The fixture keeps the clock in now; advance moves it and ticks the policy at each
// deadline, while take adds up the results of ticks and events. The policy only asks for the
// action, so a test plays the runtime and reports the outcome through actionDone. These settings
// give a 2 s debounce, a 30 s margin, no fixed countdown and a 5 s retry interval.
PolicySettings quick() {
    PolicySettings s;
    s.countdown = {Seconds(2), std::nullopt, Seconds(30)};
    s.retryInterval = Seconds(5);
    return s;
}

class PolicyTest : public ::testing::Test {
protected:
    // With the 60 s off delay set here, a shutdown comes 30 s after the ignition goes off: 2 s of
    // debounce and 28 s of countdown.
    explicit PolicyTest(PolicySettings settings = quick()) : policy(settings) {
        policy.setOffDelay(OffDelay{true, Seconds(60)});
    }

    // Moves the clock on by `s`, ticking at every deadline on the way as the
    // runtime does; counts the shutdowns asked for.
    void advance(double s) {
        const Seconds end = now + Seconds(s);
        // A tick may set a new deadline, so it is asked for again on each pass. One advance can
        // thus cross both the debounce and the countdown.
        while (auto due = policy.nextDeadline()) {
            if (*due > end) break;
            // A deadline already in the past is handled at the present time, so the clock does not
            // run backwards.
            now = std::max(now, *due);
            take(policy.tick(now));
        }
        now = end;
    }
    void take(const Step& step) {
        if (step.shutDown) ++shutdowns;
        for (const auto& line : step.log) log += line + "\n";
    }
    void ignition(bool on) { take(policy.ignition(on, now)); }

    PowerPolicy policy;
    Seconds now{1000};
    int shutdowns = 0;
    std::string log;
};

TEST_F(PolicyTest, IgnitionOffWithinTheDebounceDoesNothing) {
    ignition(true);
    ignition(false);
    // Just short of the 2 s debounce, so the return of the ignition ends it before a countdown can
    // start.
    advance(1.9);
    ignition(true);
    advance(100);
    EXPECT_EQ(policy.phase(), Phase::Watching);
    EXPECT_EQ(shutdowns, 0);
    EXPECT_EQ(log.find("countdown"), std::string::npos) << log;
}

TEST_F(PolicyTest, OffPastTheDebounceCountsDownAndShutsDownOnce) {
    ignition(false);
    advance(2);
    ASSERT_EQ(policy.phase(), Phase::CountingDown);
    EXPECT_NE(log.find("shutdown in 28 s"), std::string::npos) << log;  // 60 - 2 - 30
    // A repeated off reading must not restart the countdown; the next steps still expect the
    // shutdown 28 s after the debounce.
    ignition(false);
    advance(27.9);
    EXPECT_EQ(shutdowns, 0);
    advance(0.1);
    EXPECT_EQ(shutdowns, 1);
    take(policy.actionDone(true, "ok", now));
    // The ignition is still off after a successful action, and that alone must not begin another
    // round.
    ignition(false);
    advance(1000);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(policy.phase(), Phase::Done);
    EXPECT_FALSE(policy.nextDeadline());
}

TEST_F(PolicyTest, IgnitionOnCancelsTheCountdownAndALaterOffStartsAfresh) {
    ignition(false);
    advance(10);
    ignition(true);
    EXPECT_EQ(policy.phase(), Phase::Watching);
    EXPECT_NE(log.find("countdown cancelled"), std::string::npos) << log;
    advance(100);
    EXPECT_EQ(shutdowns, 0);
    ignition(false);
    // Counted from the new off, 29.9 s is 0.1 s short of 2 + 28. Time left over from the cancelled
    // countdown would make the shutdown come early.
    advance(29.9);  // a whole new debounce and countdown
    EXPECT_EQ(shutdowns, 0);
    advance(0.1);
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(PolicyTest, AnUnreadableIgnitionNeitherStartsNorCancels) {
    take(policy.ignitionUnreadable("no reply", now));
    advance(100);
    EXPECT_EQ(policy.phase(), Phase::Watching);
    ignition(false);
    // Five seconds take up the debounce and 3 s of the countdown, so the 25 s further on end it
    // exactly.
    advance(5);
    // Clears the report of the earlier read failure, so that the search below sees only those made
    // during the countdown.
    log.clear();
    for (int i = 0; i < 3; ++i) take(policy.ignitionUnreadable("no reply", now));
    EXPECT_EQ(policy.phase(), Phase::CountingDown);
    advance(25);
    EXPECT_EQ(shutdowns, 1);
    // Reported when it starts, not on every failed read.
    EXPECT_EQ(log.find("cannot read"), log.rfind("cannot read"));
    EXPECT_NE(log.find("the shutdown goes on"), std::string::npos) << log;
}

TEST_F(PolicyTest, AFailedActionIsRetriedAndNotCancelledByTheIgnition) {
    ignition(false);
    advance(30);
    ASSERT_EQ(shutdowns, 1);
    take(policy.actionDone(false, "refused", now));
    // Once the action has been asked for, the ignition no longer cancels it: the retry still comes
    // 5 s after the failure.
    ignition(true);
    advance(4.9);
    EXPECT_EQ(shutdowns, 1);
    advance(0.1);
    EXPECT_EQ(shutdowns, 2);
    take(policy.actionDone(true, "ok", now));
    EXPECT_EQ(policy.phase(), Phase::Done);
    ignition(true);
    EXPECT_EQ(policy.phase(), Phase::Done);  // no new key cycle yet
    // Only an off followed by an on leaves Done; the on reading above did not.
    ignition(false);
    ignition(true);
    EXPECT_EQ(policy.phase(), Phase::Watching);  // the host stayed up: watch again
}

TEST_F(PolicyTest, TheMcuDelayOffMeansShutdownRightAfterTheDebounce) {
    // With the delay disabled the 60 s are ignored, and the shutdown is due at 2 s and not at 30
    // s.
    policy.setOffDelay(OffDelay{false, Seconds(60)});
    ignition(false);
    advance(1.9);
    EXPECT_EQ(shutdowns, 0);
    advance(0.1);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_NE(log.find("cuts power at once"), std::string::npos) << log;
}

TEST(PolicyAlarms, ShutdownFollowsTheAlarmBitsAndSettings) {
    // Bit 0x02 acts under the low-voltage setting and bit 0x04 under the over-temperature one;
    // 0x01 and 0x08 only get logged. In 0x0A the 0x02 bit is enough to act, and in 0x05 the 0x04
    // bit is.
    const struct {
        unsigned bits;
        bool lowVoltage, overTemperature;
        bool shutDown;
    } cases[] = {
        {0x02, true, false, true},   {0x02, false, false, false}, {0x04, true, false, false},
        {0x04, true, true, true},    {0x01, true, true, false},   {0x08, true, true, false},
        {0x0A, true, false, true},   {0x05, false, true, true},
    };
    for (const auto& c : cases) {
        PolicySettings settings = quick();
        settings.lowVoltageShutdown = c.lowVoltage;
        settings.overTemperatureShutdown = c.overTemperature;
        PowerPolicy policy(settings);
        const Step step = policy.alarm(c.bits, Seconds(1));
        EXPECT_EQ(step.shutDown, c.shutDown) << describeAlarm(c.bits);
        ASSERT_FALSE(step.log.empty());
        EXPECT_EQ(step.log.front().rfind("alarm " + describeAlarm(c.bits), 0), 0u) << step.log.front();
        // While the action runs, a second alarm asks for nothing more.
        if (c.shutDown) {
            EXPECT_FALSE(policy.alarm(c.bits, Seconds(2)).shutDown);
        }
    }
}

TEST(PolicyAlarms, ActDuringTheCountdown) {
    PowerPolicy policy(quick());
    // A 600 s delay leaves a countdown of 568 s, so the shutdown at 3 s can only come from the
    // alarm.
    policy.setOffDelay(OffDelay{true, Seconds(600)});
    policy.ignition(false, Seconds(0));
    policy.tick(Seconds(2));
    ASSERT_EQ(policy.phase(), Phase::CountingDown);
    EXPECT_TRUE(policy.alarm(0x02, Seconds(3)).shutDown);
    EXPECT_EQ(policy.phase(), Phase::Acting);
    EXPECT_EQ(describeAlarm(0x06), "0x06 lower voltage, over temperature");
}

}  // namespace
}  // namespace krm5830power
