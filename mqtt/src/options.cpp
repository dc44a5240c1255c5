// SPDX-License-Identifier: MIT
#include "options.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace krm5830mqtt {

namespace {

// CLI11's own conversion takes "nan", "inf", "1e3", "0x10" and blanks, and a
// NaN passes every range check: a number here is plain digits, with a
// decimal point where `point` allows one.
CLI::Validator plainNumber(bool point) {
    return CLI::Validator(
        [point](std::string& text) -> std::string {
            bool digits = false, seenPoint = false;
            for (const char c : text) {
                if (c >= '0' && c <= '9') {
                    digits = true;
                } else if (c == '.' && point && !seenPoint) {
                    seenPoint = true;
                } else {
                    return "'" + text + "' is not a plain " + (point ? "decimal number (like 0.5)" : "whole number");
                }
            }
            return digits ? "" : "'" + text + "' is not a number";
        },
        point ? "NUMBER" : "INT");
}

}  // namespace

void addOptions(CLI::App& app, Options& o) {
    app.set_config("--config", kDefaultConfig, "Configuration file: key = value lines, keys as the long options");
    app.allow_config_extras(CLI::config_extras_mode::error);  // a misspelt key is an error, not ignored
    app.add_option("--port", o.port, "The MCU's serial device (default: $KRM5830_PORT, else the library's default)")
        ->type_name("PATH");
    app.add_option("--broker", o.broker, "mqtt://host[:port] or mqtts://host[:port]")->capture_default_str();
    app.add_option("--device-id", o.deviceId, "This board's name in topics (default: /etc/machine-id)")
        ->type_name("ID");
    app.add_option("--prefix", o.prefix, "Topic prefix (default: krm5830/<device id>)")->type_name("P");
    app.add_option("--poll-interval", o.pollInterval, "Seconds between ignition and voltage reads")
        ->capture_default_str()
        ->check(plainNumber(true))
        ->check(CLI::Range(0.05, 3600.0));
    app.add_option("--status-interval", o.statusInterval, "Seconds between full status publications")
        ->capture_default_str()
        ->check(plainNumber(true))
        ->check(CLI::Range(0.1, 86400.0));
    app.add_option("--voltage-deadband", o.voltageDeadband, "Volts of change that publish a new voltage")
        ->capture_default_str()
        ->check(plainNumber(true))
        ->check(CLI::Range(0.0, 100.0));
    app.add_flag("--read-only", o.readOnly, "Refuse every set command");
    app.add_flag("--homeassistant", o.homeAssistant, "Publish Home Assistant MQTT discovery under homeassistant/");
    app.add_option("--username", o.username, "User name at the broker")->type_name("U");
    app.add_option("--password-file", o.passwordFile, "File holding the password (first line)")->type_name("F");
    app.add_option("--ca-file", o.caFile, "CA certificates that sign the broker's certificate (mqtts)")->type_name("F");
    app.add_option("--cert-file", o.certFile, "Client certificate (mqtts)")->type_name("F");
    app.add_option("--key-file", o.keyFile, "Client certificate's private key (mqtts)")->type_name("F");
    app.add_option("--state-dir", o.stateDir, "Directory of the alarm queue")->capture_default_str();
    app.add_option("--queue-limit", o.queueLimit, "Alarms kept while the broker is unreachable")
        ->capture_default_str()
        ->check(plainNumber(false))
        ->check(CLI::Range(1, 10000000));
    app.add_option("--reconnect-max", o.reconnectMax, "Longest wait in seconds between connection attempts")
        ->capture_default_str()
        ->check(plainNumber(true))
        ->check(CLI::Range(0.1, 3600.0));
    app.add_option("--keepalive", o.keepalive, "Seconds between keep-alive pings")
        ->capture_default_str()
        ->check(plainNumber(false))
        ->check(CLI::Range(5, 3600));
}

namespace {

std::string firstLine(const std::string& path, const char* what) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("cannot read the ") + what + " " + path);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Topic levels must not carry MQTT wildcards; a device id is one level.
bool validTopicPart(const std::string& s, bool oneLevel) {
    if (s.empty() || s.size() > 128 || s.front() == '/' || s.back() == '/') return false;
    for (const char c : s)
        if (c == '+' || c == '#' || c == '\0' || static_cast<unsigned char>(c) < 0x20 || (oneLevel && c == '/'))
            return false;
    return s.find("//") == std::string::npos;
}

void requireReadable(const std::string& path, const char* what) {
    if (!path.empty() && !std::ifstream(path)) throw std::runtime_error(std::string("cannot read the ") + what + " " + path);
}

}  // namespace

void resolve(Options& o, const std::string& machineIdFile) {
    const auto url = parseBrokerUrl(o.broker);
    if (!url) throw std::runtime_error("invalid broker '" + o.broker + "': expected mqtt://host[:port] or mqtts://host[:port]");
    o.url = *url;
    if (o.deviceId.empty()) o.deviceId = firstLine(machineIdFile, "machine id");
    if (!validTopicPart(o.deviceId, true))
        throw std::runtime_error("invalid device id '" + o.deviceId + "': one topic level, without + or #");
    if (o.prefix.empty()) o.prefix = "krm5830/" + o.deviceId;
    if (!validTopicPart(o.prefix, false))
        throw std::runtime_error("invalid prefix '" + o.prefix + "': topic levels without + or #, no empty level");
    if (!o.passwordFile.empty()) {
        if (o.username.empty()) throw std::runtime_error("a password file needs a user name (--username)");
        o.password = firstLine(o.passwordFile, "password file");
    }
    if (!o.url.tls && (!o.caFile.empty() || !o.certFile.empty() || !o.keyFile.empty()))
        throw std::runtime_error("certificates are for mqtts:// brokers; the broker is " + o.broker);
    if (o.certFile.empty() != o.keyFile.empty())
        throw std::runtime_error("a client certificate needs its key, and a key its certificate");
    requireReadable(o.caFile, "CA file");
    requireReadable(o.certFile, "certificate file");
    requireReadable(o.keyFile, "key file");
}

}  // namespace krm5830mqtt
