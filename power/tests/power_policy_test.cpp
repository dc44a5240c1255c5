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
        while (auto due = policy.nextDeadline()) {
            if (*due > end) break;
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
    // Readings every `interval` s from now, as the poller takes them; the
    // clock ends `duration` s on.
    void readings(bool on, double interval, double duration) {
        const Seconds end = now + Seconds(duration);
        for (;;) {
            ignition(on);
            if (now + Seconds(interval) >= end) break;
            advance(interval);
        }
        advance((end - now).count());
    }
    bool logged(const std::string& part) const { return log.find(part) != std::string::npos; }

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
    ignition(true);  // readings saw it on until now
    ignition(false);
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

TEST_F(PolicyTest, TheMarginCountsFromTheLastReadingThatSawTheIgnitionOn) {
    // The MCU cuts 20 s after the key-off; the margin is 10 s; a reading
    // every 5 s. The key goes off just after an "on" reading at 1000.
    PolicySettings settings = quick();
    settings.countdown.margin = Seconds(10);
    PowerPolicy slow(settings);
    slow.setOffDelay(OffDelay{true, Seconds(20)});
    policy = slow;
    ignition(true);
    advance(5);
    readings(false, 5, 4.99);
    EXPECT_EQ(shutdowns, 0);
    readings(false, 5, 0.01);
    EXPECT_EQ(shutdowns, 1) << log;  // at 1010: the cut comes 20 s after 1000 at the latest
    EXPECT_TRUE(logged("minus the 7 s since the ignition was last seen on")) << log;
}

TEST_F(PolicyTest, AnUnreadableIgnitionIsNotConfirmedOff) {
    ignition(true);
    advance(0.5);
    ignition(false);
    advance(0.5);
    take(policy.ignitionUnreadable("the port hung up", now));
    advance(100);  // the debounce would have ended long ago
    EXPECT_EQ(shutdowns, 0);
    EXPECT_EQ(policy.phase(), Phase::Watching);
    EXPECT_TRUE(logged("not confirmed off")) << log;
    // Readable again and off: a new debounce, but the MCU's delay still runs
    // from the last "on" seen (60 s ago), so the shutdown comes right after it.
    readings(false, 0.5, 1.9);
    EXPECT_EQ(shutdowns, 0);
    readings(false, 0.5, 0.5);
    EXPECT_EQ(shutdowns, 1) << log;
    EXPECT_TRUE(logged("ignition readable again")) << log;
}

// A silent MCU: the reading asked for just before the debounce ends is not
// back when it ends. Until it is, nothing is confirmed.
TEST_F(PolicyTest, AReadingNotBackWhenTheDebounceEndsHoldsIt) {
    enum class Answer { Unreadable, On, Off };
    const struct {
        const char* name;
        Answer answer;
        Phase phase;
    } cases[] = {{"it fails", Answer::Unreadable, Phase::Watching},
                 {"it says on", Answer::On, Phase::Watching},
                 {"it says off", Answer::Off, Phase::CountingDown}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        policy = PowerPolicy(quick());
        policy.setOffDelay(OffDelay{true, Seconds(60)});
        now = Seconds(1000);
        shutdowns = 0;
        log.clear();
        ignition(true);
        advance(0.5);
        ignition(false);  // the debounce ends at 1002.5
        advance(1.5);
        const Seconds asked = now;
        policy.ignitionAsked(asked);
        advance(1.5);  // a second past the end of the debounce
        EXPECT_EQ(policy.phase(), Phase::Debouncing);
        EXPECT_FALSE(logged("countdown")) << log;
        if (c.answer == Answer::Unreadable) take(policy.ignitionUnreadable("no reply within 1 s", now));
        else take(policy.ignition(c.answer == Answer::On, asked));
        advance(0);
        EXPECT_EQ(policy.phase(), c.phase) << log;
        advance(100);
        if (c.answer == Answer::Off) {
            // Counted from the last "on" as ever: the wait cost the margin nothing.
            EXPECT_TRUE(logged("shutdown in 27.5 s")) << log;  // 60 - 2.5 - 30
            EXPECT_EQ(shutdowns, 1) << log;
        } else {
            EXPECT_EQ(shutdowns, 0) << log;
        }
    }
}

TEST_F(PolicyTest, ALostLineIsLoggedAtIntervalsAndShownInTheStatus) {
    ignition(true);
    for (int i = 0; i < 150; ++i) {
        take(policy.ignitionUnreadable("no reply within 1 s", now));
        advance(1);
    }
    EXPECT_EQ(policy.status(), "watching: ignition on; cannot read the ignition: no reply within 1 s");
    size_t lines = 0;
    for (size_t at = log.find("cannot read the ignition"); at != std::string::npos;
         at = log.find("cannot read the ignition", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << log;  // at the start, after 60 s and after 120 s
    EXPECT_TRUE(logged("still cannot read the ignition, for 60 s")) << log;
    ignition(true);
    EXPECT_EQ(policy.status(), "watching: ignition on");
}

TEST_F(PolicyTest, AfterAnActionTheHostStillUpActsOnTheNextKeyOff) {
    ignition(true);
    take(policy.alarm(0x02, now));
    ASSERT_EQ(shutdowns, 1);
    take(policy.actionDone(true, "dry run", now));
    ASSERT_EQ(policy.phase(), Phase::Done);
    readings(true, 0.5, 10);  // the last "on" at 1009.5
    readings(false, 0.5, 29.4);
    EXPECT_EQ(shutdowns, 1);
    readings(false, 0.5, 0.5);
    EXPECT_EQ(shutdowns, 2) << log;
}

TEST_F(PolicyTest, AStartGoesOnFromAKeptKeyOffOrFollowsTheBootSetting) {
    const KeyOff kept{Seconds(990), Seconds(991)};
    const KeyOff spent{Seconds(990), Seconds(991), true};
    const struct {
        const char* name;
        bool on;
        std::optional<KeyOff> kept;
        BootWithIgnitionOff boot;
        std::optional<double> shutdownAt;  // with the ignition staying as it was
    } cases[] = {
        {"on: the kept key-off no longer counts", true, kept, BootWithIgnitionOff::Shutdown, std::nullopt},
        {"off: on from the kept key-off", false, kept, BootWithIgnitionOff::Shutdown, 1020},  // 990 + 60 - 30
        {"off: the kept key-off counts even to stay", false, kept, BootWithIgnitionOff::Stay, 1020},
        {"off at boot: shut down", false, std::nullopt, BootWithIgnitionOff::Shutdown, 1030},  // 1000 + 60 - 30
        {"off at boot: stay", false, std::nullopt, BootWithIgnitionOff::Stay, std::nullopt},
        {"a kept key-off from the future is nonsense", false, KeyOff{Seconds(990), Seconds(1001)},
         BootWithIgnitionOff::Shutdown, 1030},
        {"off: the kept key-off's action already ran", false, spent, BootWithIgnitionOff::Shutdown, std::nullopt},
        // Last seen on 70 s ago, past the MCU's 60 s: the key has been on since.
        {"off: a kept key-off older than the MCU's delay", false, KeyOff{Seconds(930), Seconds(931)},
         BootWithIgnitionOff::Shutdown, 1030},
        {"off: older than the MCU's delay, its action ran", false, KeyOff{Seconds(930), Seconds(931), true},
         BootWithIgnitionOff::Stay, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PolicySettings settings = quick();
        settings.bootWithIgnitionOff = c.boot;
        policy = PowerPolicy(settings);
        policy.setOffDelay(OffDelay{true, Seconds(60)});
        now = Seconds(1000);
        shutdowns = 0;
        take(policy.start(c.on, now, c.kept));
        const bool spentKept = c.kept == spent && !c.on;  // kept as it is, so that a restart does not act either
        EXPECT_EQ(policy.keyOff().has_value(), !c.on && (c.shutdownAt.has_value() || spentKept));
        double firstShutdown = 0;
        while (now < Seconds(1100) && shutdowns == 0) {
            readings(c.on, 0.5, 0.5);
            firstShutdown = now.count();
        }
        if (c.shutdownAt) {
            EXPECT_EQ(shutdowns, 1);
            EXPECT_LE(firstShutdown, *c.shutdownAt + 0.5);  // within one reading of it, not later
            EXPECT_GE(firstShutdown, *c.shutdownAt);
        } else {
            EXPECT_EQ(shutdowns, 0);
        }
    }
    // Told to stay: a key cycle after the start counts as usual.
    readings(true, 0.5, 1);
    readings(false, 0.5, 30.5);
    EXPECT_EQ(shutdowns, 1);
}

TEST(PolicyAlarms, ShutdownFollowsTheAlarmBitsAndSettings) {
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
        // While the action runs, a second alarm asks for nothing more; once
        // it went through with the host still up, the next one acts again.
        if (c.shutDown) {
            EXPECT_FALSE(policy.alarm(c.bits, Seconds(2)).shutDown);
            policy.actionDone(true, "the command exited 0", Seconds(3));
            EXPECT_TRUE(policy.alarm(c.bits, Seconds(4)).shutDown);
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
