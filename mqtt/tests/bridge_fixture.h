/* SPDX-License-Identifier: MIT */
// A simulated MCU, a private broker and krm5830-mqtt between them, all real
// processes; the test talks to the broker with mosquitto_sub and mosquitto_pub.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "broker.h"
#include "sim_process.h"

namespace krm5830mqtt::testing {

using Json = nlohmann::json;
inline const std::string kPrefix = "krm5830/bus7";

class BridgeTest : public ::testing::Test {
public:
    // The payload of a subscriber's line ("" when there is none).
    static std::string payloadOf(const std::string& line);

protected:
    // The bridge on the simulator and `broker` with `extraArgs`; returns once
    // it is online (when `waitOnline`).
    // The bridge's log in the report when a test failed.
    void TearDown() override;

    void startBridge(const std::vector<std::string>& extraArgs = {}, bool waitOnline = true);
    // SIGTERM, then the bridge's standard error.
    std::string stopBridge();
    void waitOnline();
    // Until the bridge reads from the MCU: its alarm callback is in place.
    void waitReading();

    std::string control(const std::string& line);
    long simValue(const std::string& name) { return std::stol(control("get " + name), nullptr, 0); }


    krm5830::testing::SimProcess sim;
    TempDir state;
    krm5830ctl::testing::RunOptions bridgeOptions;  // how startBridge runs it (environment)
    std::unique_ptr<Broker> broker = std::make_unique<Broker>();
    std::unique_ptr<ChildProcess> bridge;
};

}  // namespace krm5830mqtt::testing
