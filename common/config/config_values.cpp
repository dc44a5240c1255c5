// SPDX-License-Identifier: MIT
#include "config_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace krm5830config {

namespace {

// The grammar both number parsers share; `fraction` allows one point.
bool plainNumber(const std::string& text, bool fraction) {
    size_t i = text.empty() || text.front() != '-' ? 0 : 1;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && fraction && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digits;
}

std::string quoted(const std::string& value) { return "'" + value + "'"; }

std::string outside(const std::string& value, double low, double high, const char* unit) {
    return quoted(value) + " is outside " + formatNumber(low) + " to " + formatNumber(high) + unit;
}

}  // namespace

std::optional<double> parseDecimal(const std::string& text) {
    if (!plainNumber(text, true)) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<long long> parseInteger(const std::string& text) {
    if (!plainNumber(text, false)) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string formatNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

std::string notOneOf(const std::string& value, const std::vector<std::string>& words) {
    if (words.size() == 2) return quoted(value) + " is neither " + words[0] + " nor " + words[1];
    std::string list;
    for (const auto& word : words) list += (list.empty() ? "" : ", ") + word;
    return quoted(value) + " is not one of " + list;
}

Apply text(std::string& target) {
    return [&target](const std::string& value) -> std::optional<std::string> {
        if (value.empty()) return "an empty value";
        target = value;
        return std::nullopt;
    };
}

Apply number(double& target, double low, double high) {
    return [&target, low, high](const std::string& value) -> std::optional<std::string> {
        const auto parsed = parseDecimal(value);
        if (!parsed) return quoted(value) + " is not a number (like 2 or 0.5)";
        if (*parsed < low || *parsed > high) return outside(value, low, high, "");
        target = *parsed;
        return std::nullopt;
    };
}

Apply integer(int& target, int low, int high) {
    return [&target, low, high](const std::string& value) -> std::optional<std::string> {
        const auto parsed = parseInteger(value);
        if (!parsed) return quoted(value) + " is not a whole number";
        if (*parsed < low || *parsed > high) return outside(value, low, high, "");
        target = static_cast<int>(*parsed);
        return std::nullopt;
    };
}

Apply seconds(Seconds& target, double low, double high) {
    return [&target, low, high](const std::string& value) -> std::optional<std::string> {
        const auto parsed = value.rfind('-', 0) == 0 ? std::nullopt : parseDecimal(value);
        if (!parsed) return quoted(value) + " is not a number of seconds (like 2 or 0.5)";
        if (*parsed < low || *parsed > high) return outside(value, low, high, " s");
        target = Seconds(*parsed);
        return std::nullopt;
    };
}

Apply onOff(bool& target) { return oneOf<bool>(target, {{"on", true}, {"off", false}}); }

Apply trueFalse(bool& target) { return oneOf<bool>(target, {{"true", true}, {"false", false}}); }

}  // namespace krm5830config
