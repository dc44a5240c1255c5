// SPDX-License-Identifier: MIT
#include "broker_url.h"

#include <charconv>

namespace krm5830mqtt {

std::optional<BrokerUrl> parseBrokerUrl(const std::string& url) {
    BrokerUrl out;
    std::string_view rest = url;
    if (rest.starts_with("mqtts://")) {
        out.tls = true;
        out.port = 8883;
        rest.remove_prefix(8);
    } else if (rest.starts_with("mqtt://")) {
        rest.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view host = rest;
    if (rest.starts_with("[")) {  // [IPv6]:port
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        // After the bracket only a port may follow.
        if (!rest.empty() && !rest.starts_with(":")) return std::nullopt;
    } else {
        const size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    if (!rest.empty()) {
        const std::string_view digits = rest.substr(1);
        int port = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The whole rest must be a number: "1883x" stops early, a bare ":" leaves no digits and
        // 70000 is out of range; each gives nullopt.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535)
            return std::nullopt;
        out.port = port;
    }
    // Catches what the split leaves in the host, such as a path or "user@".
    if (host.empty() || host.find_first_of("/@?# ") != std::string_view::npos) return std::nullopt;
    out.host = host;
    return out;
}

}  // namespace krm5830mqtt
