/* SPDX-License-Identifier: MIT */
// Home Assistant MQTT discovery: one retained config message per entity under
// homeassistant/<component>/<device id>/<object>/config.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace krm5830mqtt {

struct DiscoveryMessage {
    std::string topic;
    std::string payload;
};

// Supply voltage and ignition sensors, one binary sensor per alarm bit, and
// switches for GPS and the WWAN radios (withdrawn, an empty retained
// config, when `readOnly`). The node id is the device id with every
// character Home Assistant does not take as '_'.
std::vector<DiscoveryMessage> discoveryMessages(const std::string& deviceId, const std::string& prefix, bool readOnly);

}  // namespace krm5830mqtt
