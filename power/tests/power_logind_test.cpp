// SPDX-License-Identifier: MIT
// The shutdown through logind: a private bus (dbus-daemon started here) with
// a stand-in logind that records each PowerOff call and can refuse.
#include <fstream>

#include "power_fixture.h"

namespace krm5830power::testing {
namespace {

class LogindTest : public PowerTest {
protected:
    // --print-address=1 makes the daemon write its address to stdout, so this one line both gives
    // the address and shows that the bus is up. --nofork keeps the daemon our direct child, which
    // the signal and the wait in the destructor rely on.
    LogindTest() : bus_({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
        const auto address = bus_.readLine();
        if (!address) throw std::runtime_error("dbus-daemon did not start");
        address_ = *address;
    }
    ~LogindTest() override {
        if (standin_) {
            standin_->signal(SIGTERM);
            standin_->wait();
        }
        bus_.signal(SIGTERM);
        bus_.wait();
    }

    // Both arguments count calls from the first one on: with 2 refusals, the first two PowerOff
    // calls are refused and the third is accepted.
    void startStandin(int refusals, int hangs = 0) {
        standin_.emplace(std::vector<std::string>{KRM5830_LOGIN1_STANDIN_PATH, "--address", address_, "--record",
                                                  recordPath(), "--refuse", std::to_string(refusals), "--hang",
                                                  std::to_string(hangs)});
        const auto ready = standin_->readLine();
        if (!ready || *ready != "READY") throw std::runtime_error("the stand-in logind did not start");
    }
    std::string recordPath() const { return dir() + "/poweroff-calls"; }
    // Returns the whole file; when it cannot be opened, the result is an empty string.
    std::string record() const {
        std::ifstream in(recordPath());
        return {std::istreambuf_iterator<char>(in), {}};
    }
    const std::string& address() const { return address_; }

private:
    ChildProcess bus_;
    std::optional<ChildProcess> standin_;
    std::string address_;
};

TEST_F(LogindTest, PowerOffIsCalledNotInteractiveOnTheSystemBusFromTheEnvironment) {
    startStandin(0);
    control("set ignition 0");
    control("set delay_byte 0x01");  // the MCU cuts power at once: shut down now
    RunOptions withBus = options();
    // The other tests pass --bus-address; here the address comes only from the variable that D-Bus
    // libraries read for the system bus.
    withBus.env["DBUS_SYSTEM_BUS_ADDRESS"] = address();
    const RunResult result = krm5830ctl::testing::runProgram(powerArgv({"--once"}), withBus);
    EXPECT_EQ(result.status, 0) << describe(result);
    // Compared whole, so a second call would fail the test too.
    EXPECT_EQ(record(), "PowerOff interactive=false\n");
    EXPECT_TRUE(contains(result.err, "shutdown action done: logind accepted PowerOff")) << result.err;
}

TEST_F(LogindTest, ARefusalIsLoggedAndRetried) {
    startStandin(2);
    ChildProcess service(powerArgv({"--poll-interval", "0.1", "--debounce", "0.1", "--countdown", "0.1",
                                    "--retry-interval", "0.2", "--bus-address", address()}),
                         options());
    // The text after << is evaluated only when the assertion fails, so stop(service) does not end
    // a service that got this far.
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    control("set ignition 0");
    ASSERT_TRUE(notify.waitForStatus("retrying")) << describe(stop(service));
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    const RunResult result = stop(service);
    // Two refusals and the accepted call: one line for each attempt, and none after the success.
    EXPECT_EQ(record(),
              "PowerOff interactive=false refused\n"
              "PowerOff interactive=false refused\n"
              "PowerOff interactive=false\n");
    EXPECT_TRUE(contains(result.err,
                         "shutdown action failed: logind refused PowerOff: org.freedesktop.DBus.Error.AccessDenied: "
                         "stand-in refuses to power off; retrying in 0.2 s"))
        << result.err;
    EXPECT_TRUE(contains(result.err, "shutdown action done: logind accepted PowerOff")) << result.err;
}

TEST_F(LogindTest, ALogindThatDoesNotAnswerIsGivenUpAndRetried) {
    startStandin(0, 2);
    // Given up after the action-timeout, then tried again: the third call is answered.
    ChildProcess service(powerArgv({"--poll-interval", "0.1", "--debounce", "0.1", "--countdown", "0.1",
                                    "--retry-interval", "0.2", "--action-timeout", "0.5", "--bus-address", address()}),
                         options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(service));
    control("set ignition 0");
    // Reached after about 1.4 s at the earliest: two timeouts of 0.5 s, each followed by a retry
    // interval of 0.2 s.
    ASSERT_TRUE(notify.waitForStatus("shutdown requested")) << describe(stop(service));
    const RunResult result = stop(service);
    EXPECT_EQ(record(),
              "PowerOff interactive=false unanswered\n"
              "PowerOff interactive=false unanswered\n"
              "PowerOff interactive=false\n");
    EXPECT_TRUE(contains(result.err, "shutdown action failed: logind did not answer PowerOff within 0.5 s; retrying"))
        << result.err;
}

TEST_F(LogindTest, AStopIsTakenAtOnceWhileLogindDoesNotAnswer) {
    startStandin(0, 1);
    // Not after the 20 s the action may take.
    ChildProcess waiting(powerArgv({"--poll-interval", "0.1", "--debounce", "0.1", "--countdown", "0.1",
                                    "--action-timeout", "20", "--bus-address", address()}),
                         options());
    ASSERT_TRUE(notify.waitForStatus("watching")) << describe(stop(waiting));
    control("set ignition 0");
    // Waits until the action is under way, so that the signal arrives while the call is
    // unanswered.
    ASSERT_TRUE(notify.waitForStatus("shutting down")) << describe(stop(waiting));
    waiting.signal(SIGTERM);
    // The bound of 10 s is below the action timeout of 20 s: a service that waited the call out
    // would not have ended by then.
    const RunResult result = waiting.wait(std::chrono::seconds(10));
    EXPECT_EQ(result.status, 0) << describe(result);
}

TEST_F(LogindTest, NoLogindOnTheBusIsAFailure) {
    control("set ignition 0");
    control("set delay_byte 0x01");
    const RunResult result =
        krm5830ctl::testing::runProgram(powerArgv({"--once", "--bus-address", address()}), options());
    EXPECT_EQ(result.status, 1) << describe(result);
    EXPECT_TRUE(contains(result.err, "shutdown action failed: logind refused PowerOff: "
                                     "org.freedesktop.DBus.Error.ServiceUnknown"))
        << result.err;
}

}  // namespace
}  // namespace krm5830power::testing
