// SPDX-License-Identifier: MIT
#include "service_settings.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "command_words.h"
#include "config_file.h"
#include "config_options.h"

namespace krm5830power {

namespace {

namespace config = krm5830config;

std::vector<config::Key> keys(ServiceSettings& s) {
    auto& countdown = s.policy.countdown;
    return {
        {"port", "PATH",
         "The MCU's port: krm5830d's socket or the serial device (default: KRM5830_PORT, else krm5830d's socket "
         "/run/krm5830/krm5830.sock, then /dev/ttyS4, then /dev/krm5830; read at the start only)",
         config::text(s.port)},
        {"poll-interval", "S", "Seconds between ignition reads (default 0.5)", config::seconds(s.pollInterval, 0.05, 60)},
        {"debounce", "S", "Seconds the ignition must stay off before the countdown starts (default 2)",
         config::seconds(countdown.debounce, 0, 600)},
        {"countdown", "S|auto",
         "Seconds from the end of the debounce to the shutdown, or auto: ending the margin before the MCU's "
         "power-off delay does, counted from the last reading that saw the ignition on (default auto)",
         [&countdown](const std::string& v) -> std::optional<std::string> {
             if (v == "auto") {
                 countdown.fixed.reset();
                 return std::nullopt;
             }
             Seconds fixed{0};
             if (auto error = config::seconds(fixed, 0, 86400)(v)) return error;
             countdown.fixed = fixed;
             return std::nullopt;
         }},
        {"margin", "S", "Seconds left between the shutdown and the MCU cutting power, at least 10 (default 30)",
         config::seconds(countdown.margin, 10, 3600)},
        {"low-voltage-shutdown", "on|off", "on|off: shut down at once on a lower-voltage alarm (default on)",
         config::onOff(s.policy.lowVoltageShutdown)},
        {"over-temperature-shutdown", "on|off", "on|off: shut down at once on an over-temperature alarm (default off)",
         config::onOff(s.policy.overTemperatureShutdown)},
        {"action-command", "CMD",
         "Run this command instead of asking logind to power off (split into words like a shell, "
         "but run without one)",
         [&s](const std::string& v) -> std::optional<std::string> {
             auto words = splitCommandWords(v);
             if (!words) return "unterminated quote or trailing backslash in '" + v + "'";
             if (words->empty()) return "an empty command";
             s.actionCommand = std::move(*words);
             return std::nullopt;
         }},
        {"action-timeout", "S",
         "Seconds the action may take before it is stopped (the command's whole process group killed) and "
         "counted as failed; shorter than the margin (default 5)",
         config::seconds(s.actionTimeout, 0.1, 3600)},
        {"retry-interval", "S", "Seconds before a failed shutdown action is tried again (default 10)",
         config::seconds(s.policy.retryInterval, 0.1, 3600)},
        {"boot-with-ignition-off", "shutdown|stay",
         "With the ignition already off at the start (an RTC wake-up, say): shutdown after the debounce and "
         "countdown, or stay up until a key cycle (default shutdown)",
         config::oneOf<BootWithIgnitionOff>(s.policy.bootWithIgnitionOff,
                                            {{"shutdown", BootWithIgnitionOff::Shutdown},
                                             {"stay", BootWithIgnitionOff::Stay}})},
        {"bus-address", "ADDRESS", "D-Bus address of logind's bus (default: the system bus)", config::text(s.busAddress)},
    };
}

// What no single key can check.
std::optional<std::string> checkTogether(const ServiceSettings& s) {
    if (s.actionTimeout >= s.policy.countdown.margin)
        return "action-timeout " + formatSeconds(s.actionTimeout) + " s must be shorter than the margin " +
               formatSeconds(s.policy.countdown.margin) + " s";
    return std::nullopt;
}

}  // namespace

namespace {

// -1 to go on, 0 after --help (printed), kUsageExit with `error` set.
int parseSettings(int argc, char** argv, ServiceSettings& settings, std::string& error) {
    CLI::App app{"krm5830-power: shuts the host down cleanly when the vehicle's ignition goes off or the "
                 "battery runs low.\nEvery option but --config, --dry-run and --once is also a key of the "
                 "configuration file (key = value). SIGHUP reloads the configuration."};
    std::string configPath = kDefaultConfigPath;
    app.add_option("--config", configPath, std::string("Configuration file (default ") + kDefaultConfigPath + ")")
        ->type_name("FILE");
    config::KeyOptions options(app, keys(settings));
    app.add_flag("--dry-run", settings.dryRun, "Log what would be done and do nothing");
    app.add_flag("--once", settings.once,
                 "Read the ignition once, print what would happen, act only when that is at once, and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return kUsageExit;
    }
    const auto presence = app.count("--config") > 0 ? config::Presence::Required : config::Presence::Optional;
    auto problem = config::applyConfigFile(configPath, presence, keys(settings));
    if (!problem) problem = options.apply();
    if (!problem) problem = checkTogether(settings);
    if (problem) {
        error = *problem;
        return kUsageExit;
    }
    return -1;
}

}  // namespace

int readSettings(int argc, char** argv, ServiceSettings& settings) {
    std::string error;
    const int status = parseSettings(argc, argv, settings, error);
    if (!error.empty()) std::cerr << "krm5830-power: " << error << "\n";
    return status;
}

std::optional<std::string> rereadSettings(int argc, char** argv, ServiceSettings& settings) {
    std::string error;
    parseSettings(argc, argv, settings, error);
    if (error.empty()) return std::nullopt;
    return error;
}

}  // namespace krm5830power
