/* SPDX-License-Identifier: MIT */
// Where the broker is: mqtt://host[:port] or mqtts://host[:port].
#pragma once

#include <optional>
#include <string>

namespace krm5830mqtt {

struct BrokerUrl {
    std::string host;
    int port = 1883;
    bool tls = false;
};

// nullopt for anything else (other schemes, paths, a port outside 1-65535).
std::optional<BrokerUrl> parseBrokerUrl(const std::string& url);

}  // namespace krm5830mqtt
