/* SPDX-License-Identifier: MIT */
// The bridge's settings: /etc/krm5830/mqtt.conf, every key also an option.
#pragma once

#include <string>
#include <vector>

#include "broker_url.h"
#include "config_values.h"

namespace krm5830mqtt {

inline constexpr const char* kDefaultConfig = "/etc/krm5830/mqtt.conf";

struct Options {
    std::string port;  // the MCU's serial device; empty: the library's default
    std::string broker = "mqtt://localhost:1883";
    std::string deviceId;  // empty: /etc/machine-id
    std::string prefix;    // empty: krm5830/<device id>
    double pollInterval = 1.0;
    double statusInterval = 60.0;
    double statusHeartbeat = 600.0;
    double voltageDeadband = 0.2;
    bool readOnly = false;
    bool homeAssistant = false;
    std::string username;
    std::string passwordFile;
    std::string caFile, certFile, keyFile;
    std::string stateDir = "/var/lib/krm5830-mqtt";
    int queueLimit = 10000;
    double reconnectMax = 60.0;
    int keepalive = 30;

    // Filled in by resolve().
    BrokerUrl url;
    std::string password;
};

// Every key of the configuration file, each also a long option.
std::vector<krm5830config::Key> optionKeys(Options& options);

// Checks the settings together, reads the password file and fills in the
// defaults that come from the system. Throws std::runtime_error with a
// message for the user.
void resolve(Options& options, const std::string& machineIdFile = "/etc/machine-id");

}  // namespace krm5830mqtt
