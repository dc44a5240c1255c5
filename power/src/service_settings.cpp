// SPDX-License-Identifier: MIT
#include "service_settings.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "command_words.h"

namespace krm5830power {

namespace {

// An error message, or nothing when the value was taken.
using Apply = std::function<std::optional<std::string>(const std::string& value, ServiceSettings&)>;

// Reads the settings through one table of keys that serves both the configuration file and the
// command line. A row joins a name and its help to a function that checks the text and stores the
// value, so adding a row creates an option and a file key together. readSettings first parses the
// command line into plain text, then applies the file, then the options that were given, and this
// order is what lets the command line win. A refused value comes back as an error text, which
// readSettings prints before returning kUsageExit.
struct Key {
    const char* name;
    const char* type;
    const char* help;
    Apply apply;
};

// Builds the checker for a duration; both bounds are allowed values. With 0.05 and 60, "60" is
// stored and "60.1" is refused as outside the range. The lambda captures by copy because it lives
// on in the table after this call has returned.
Apply seconds(double low, double high, std::function<void(ServiceSettings&, Seconds)> store) {
    return [=](const std::string& value, ServiceSettings& s) -> std::optional<std::string> {
        const auto parsed = parseSeconds(value);
        if (!parsed) return "'" + value + "' is not a number of seconds (like 2 or 0.5)";
        if (parsed->count() < low || parsed->count() > high)
            return "'" + value + "' is outside " + formatSeconds(Seconds(low)) + " to " + formatSeconds(Seconds(high)) + " s";
        // Reached only after both checks, so a refused value leaves the setting as it was.
        store(s, *parsed);
        return std::nullopt;
    };
}

// Builds the checker for a switch. The match is exact: "ON", "true" and empty text are refused.
Apply onOff(std::function<void(ServiceSettings&, bool)> store) {
    return [=](const std::string& value, ServiceSettings& s) -> std::optional<std::string> {
        if (value != "on" && value != "off") return "'" + value + "' is neither on nor off";
        store(s, value == "on");
        return std::nullopt;
    };
}

const std::vector<Key>& keys() {
    // Built on the first call and kept for the life of the program; findKey hands out pointers
    // into it, so it must stay constant.
    static const std::vector<Key> table = {
        {"port", "PATH", "The MCU's port (default: KRM5830_PORT, else /dev/ttyS4, then /dev/krm5830)",
         [](const std::string& v, ServiceSettings& s) -> std::optional<std::string> {
             // An empty port in ServiceSettings stands for the default, so "port =" is refused
             // instead of quietly selecting that.
             if (v.empty()) return "an empty path";
             s.port = v;
             return std::nullopt;
         }},
        {"poll-interval", "S", "Seconds between ignition reads (default 0.5)",
         seconds(0.05, 60, [](ServiceSettings& s, Seconds v) { s.pollInterval = v; })},
        {"debounce", "S", "Seconds the ignition must stay off before the countdown starts (default 2)",
         seconds(0, 600, [](ServiceSettings& s, Seconds v) { s.policy.countdown.debounce = v; })},
        {"countdown", "S|auto",
         "Seconds from the end of the debounce to the shutdown, or auto: the MCU's power-off delay minus "
         "debounce and margin (default auto)",
         [](const std::string& v, ServiceSettings& s) -> std::optional<std::string> {
             if (v == "auto") {
                 // Clearing the value matters when the file sets a number and the command line
                 // says auto.
                 s.policy.countdown.fixed.reset();
                 return std::nullopt;
             }
             // Makes a range checker and calls it at once on the same text. "0" is a fixed
             // countdown of no length, which differs from auto.
             return seconds(0, 86400, [](ServiceSettings& t, Seconds c) { t.policy.countdown.fixed = c; })(v, s);
         }},
        {"margin", "S", "Seconds left between the shutdown and the MCU cutting power, at least 10 (default 30)",
         seconds(10, 3600, [](ServiceSettings& s, Seconds v) { s.policy.countdown.margin = v; })},
        {"low-voltage-shutdown", "on|off", "on|off: shut down at once on a lower-voltage alarm (default on)",
         onOff([](ServiceSettings& s, bool v) { s.policy.lowVoltageShutdown = v; })},
        {"over-temperature-shutdown", "on|off", "on|off: shut down at once on an over-temperature alarm (default off)",
         onOff([](ServiceSettings& s, bool v) { s.policy.overTemperatureShutdown = v; })},
        {"action-command", "CMD",
         "Run this command instead of asking logind to power off (split into words like a shell, "
         "but run without one)",
         [](const std::string& v, ServiceSettings& s) -> std::optional<std::string> {
             auto words = splitCommandWords(v);
             if (!words) return "unterminated quote or trailing backslash in '" + v + "'";
             // An empty word list would mean logind's PowerOff, so a blank command must not be
             // stored.
             if (words->empty()) return "an empty command";
             s.actionCommand = std::move(*words);
             return std::nullopt;
         }},
        {"retry-interval", "S", "Seconds before a failed shutdown action is tried again (default 10)",
         seconds(0.1, 3600, [](ServiceSettings& s, Seconds v) { s.policy.retryInterval = v; })},
        {"bus-address", "ADDRESS", "D-Bus address of logind's bus (default: the system bus)",
         [](const std::string& v, ServiceSettings& s) -> std::optional<std::string> {
             // Empty would select the system bus, as if the key had not been set.
             if (v.empty()) return "an empty address";
             s.busAddress = v;
             return std::nullopt;
         }},
    };
    return table;
}

const Key* findKey(const std::string& name) {
    for (const auto& key : keys())
        if (name == key.name) return &key;
    return nullptr;
}

// Strips blanks at both ends, and the carriage return that getline leaves on lines ending in CR
// LF. Text of blanks alone gives an empty string; otherwise the second search is sure to find a
// character.
std::string trim(const std::string& s) {
    const size_t begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

// key = value lines, '#' comments; every problem is an error naming the line.
std::optional<std::string> readConfigFile(const std::string& path, bool mustExist, ServiceSettings& settings) {
    std::ifstream in(path);
    if (!in) {
        // The default file is optional, while one named with --config has to open.
        if (!mustExist) return std::nullopt;
        return path + ": cannot read the file";
    }
    std::set<std::string> seen;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::string text = trim(line);
        // '#' starts a comment only at the beginning of a line. In "debounce = 2 # short" the
        // value is "2 # short", which is refused.
        if (text.empty() || text.front() == '#') continue;
        // The first '=' separates key and value, so later ones stay in the value: "action-command
        // = env A=1 halt" keeps "env A=1 halt".
        const size_t equals = text.find('=');
        if (equals == std::string::npos) return where + "expected key = value, got '" + text + "'";
        const std::string name = trim(text.substr(0, equals));
        const Key* key = findKey(name);
        if (key == nullptr) return where + "unknown key '" + name + "'";
        // The file may name a key once only, unlike the command line, where the last one counts.
        if (!seen.insert(name).second) return where + name + " is set twice";
        // Lines before a bad one have already changed the settings; the caller gives up on any
        // error, so they are not used.
        if (auto error = key->apply(trim(text.substr(equals + 1)), settings)) return where + name + ": " + *error;
    }
    // getline stops in the same way at the end of the file and on a failed read; bad() tells them
    // apart.
    if (in.bad()) return path + ": read error";
    return std::nullopt;
}

}  // namespace

int readSettings(int argc, char** argv, ServiceSettings& settings) {
    CLI::App app{"krm5830-power: shuts the host down cleanly when the vehicle's ignition goes off or the "
                 "battery runs low.\nEvery option but --config, --dry-run and --once is also a key of the "
                 "configuration file (key = value)."};
    std::string configPath = kDefaultConfigPath;
    app.add_option("--config", configPath, std::string("Configuration file (default ") + kDefaultConfigPath + ")")
        ->type_name("FILE");
    // CLI11 keeps references to these strings until parsing. A map never moves its elements when
    // others are added, so the references stay valid.
    std::map<std::string, std::string> given;
    // A later --debounce wins over an earlier one, as the command line wins over the file.
    for (const auto& key : keys())
        app.add_option(std::string("--") + key.name, given[key.name], key.help)
            ->type_name(key.type)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--dry-run", settings.dryRun, "Log what would be done and do nothing");
    app.add_flag("--once", settings.once,
                 "Read the ignition once, print what would happen, act only when that is at once, and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // CallForHelp derives from ParseError, so it has to be caught first. exit() prints the
        // help and returns 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "krm5830-power: " << e.what() << "\n";
        return kUsageExit;
    }
    // Naming the default path explicitly also counts as given and makes the file mandatory.
    const bool configGiven = app.count("--config") > 0;
    if (auto error = readConfigFile(configPath, configGiven, settings)) {
        std::cerr << "krm5830-power: " << *error << "\n";
        return kUsageExit;
    }
    for (const auto& key : keys()) {
        // Skipping by count keeps an option that was not given from being applied as empty text.
        if (app.count(std::string("--") + key.name) == 0) continue;
        if (auto error = key.apply(given[key.name], settings)) {
            std::cerr << "krm5830-power: --" << key.name << ": " << *error << "\n";
            return kUsageExit;
        }
    }
    return -1;
}

}  // namespace krm5830power
