// SPDX-License-Identifier: MIT
#include "bridge_fixture.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <thread>

namespace krm5830mqtt::testing {

// Runs the bridge as a child process between the simulator and the broker, and judges its progress
// by what those two report. Stopping it hands back its log and clears `bridge`, so teardown prints
// a log only for a failed test that still holds one.
void BridgeTest::startBridge(const std::vector<std::string>& extraArgs, bool online) {
    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"--config", "/dev/null"},   {"--port", sim.linkPath()},    {"--broker", broker->url()},
        {"--device-id", "bus7"},     {"--state-dir", state.path()}, {"--poll-interval", "0.1"},
        {"--reconnect-max", "0.5"}};
    std::vector<std::string> argv = {KRM5830_MQTT_PATH};
    // Matched by whole argument: "--port" in `extraArgs` drops the default pair.
    for (const auto& [option, value] : defaults)  // unless the test gives its own
        if (std::find(extraArgs.begin(), extraArgs.end(), option) == extraArgs.end()) argv.insert(argv.end(), {option, value});
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    bridge = std::make_unique<ChildProcess>(argv, bridgeOptions);
    if (online) waitOnline();
}

void BridgeTest::TearDown() {
    if (!HasFailure() || !bridge) return;
    bridge->signal(SIGTERM);
    std::cerr << "krm5830-mqtt's log:\n" << bridge->wait().err;
    bridge.reset();
}

void BridgeTest::waitOnline() {
    Subscriber availability(*broker, kPrefix + "/availability");
    // An "offline" still retained is skipped; an empty line ends the wait and fails the test.
    for (std::string line; !(line = availability.next()).empty();)
        if (payloadOf(line) == "online") return;
    FAIL() << "the bridge did not come online";
}

void BridgeTest::waitReading() {
    const auto frames = [this] { return std::stol(control("frames")); };
    // Only growth counts, as the simulator may have counted frames before this call.
    const long before = frames();
    const auto deadline = std::chrono::steady_clock::now() + krm5830ctl::testing::kBound;
    while (frames() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Leaves only this function; a caller that must stop too wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_GT(frames(), before);
}

std::string BridgeTest::stopBridge() {
    if (!bridge) return "";
    bridge->signal(SIGTERM);
    const auto r = bridge->wait();
    bridge.reset();
    // Not fatal, so the log is still returned.
    EXPECT_EQ(r.status, 0) << r.err;
    return r.err;
}

std::string BridgeTest::control(const std::string& line) {
    const std::string reply = sim.command(line);
    EXPECT_EQ(reply.rfind("OK", 0), 0u) << line << " -> " << reply;
    // "OK 12" gives "12", a bare "OK" gives "".
    return reply.size() > 3 ? reply.substr(3) : "";
}

std::string BridgeTest::payloadOf(const std::string& line) {
    const size_t first = line.find(' ');
    // Without the check, npos + 1 would wrap to 0 and search from the start. "1 a/b on x" gives
    // "on x".
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    return second == std::string::npos ? "" : line.substr(second + 1);
}

}  // namespace krm5830mqtt::testing
