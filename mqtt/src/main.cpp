// SPDX-License-Identifier: MIT
// krm5830-mqtt: the board's readings, settings and alarms on an MQTT broker.
#include <iostream>

#include "alarm_queue.h"
#include "bridge.h"
#include "config_file.h"
#include "config_options.h"
#include "mcu_link.h"
#include "options.h"

// Reads the settings from the defaults, the configuration file and the command line, then hands
// them to the bridge and runs it until it stops. The same loading step serves the start and each
// later reload, so both follow one order of precedence. Failures before the bridge is set up end
// with status 2, later ones mostly with 1.
int main(int argc, char** argv) {
    using namespace krm5830mqtt;
    CLI::App app("Publishes the KRM5830 board's status, ignition, supply voltage and alarms to an MQTT broker and "
                 "takes set commands from it.",
                 "krm5830-mqtt");
    app.set_version_flag("--version", "krm5830-mqtt " KRM5830_MQTT_VERSION);
    Options options;
    std::string configPath = kDefaultConfig;
    app.add_option("--config", configPath, std::string("Configuration file: key = value lines, keys as the long options (default ") +
                                               kDefaultConfig + ")")
        ->type_name("FILE");
    krm5830config::KeyOptions keyOptions(app, optionKeys(options));
    app.footer("Topics under the prefix: status, ignition, voltage, alarm, availability, session, set/<feature> (result in\n"
               "set/<feature>/result). SIGHUP reads the configuration again. Exit status: 0 stopped by SIGINT/SIGTERM,\n"
               "1 internal error, 2 invalid command line or configuration or the state directory in use, 3 cannot open\n"
               "the MCU's port.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for --help and --version too, and exit() returns 0 for those; its various
        // error codes all become 2.
        const int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }
    // The file first, then the command line over it; again at every reload.
    const auto presence = app.count("--config") > 0 ? krm5830config::Presence::Required : krm5830config::Presence::Optional;
    const Options defaults;
    const auto load = [&]() -> Options {
        // Starting from the defaults makes a key deleted from the file fall back at a reload
        // instead of keeping its earlier value.
        options = defaults;
        auto error = krm5830config::applyConfigFile(configPath, presence, optionKeys(options));
        // Applied after the file so the command line wins, and skipped if the file failed, so the
        // first error is the one reported.
        if (!error) error = keyOptions.apply();
        if (error) throw std::runtime_error(*error);
        resolve(options);
        return options;
    };
    Options settings;
    try {
        settings = load();
    } catch (const std::exception& e) {
        std::cerr << "krm5830-mqtt: " << e.what() << '\n';
        return 2;
    }
    try {
        // Done once, before the bridge exists; load() does not repeat it at a reload.
        if (!settings.port.empty()) krm5830ctl::usePort(settings.port);
        Bridge bridge(settings, load);
        // Status 3 can come only from here, as the handlers below return 2 or 1.
        return bridge.run();
    } catch (const StateDirectoryInUse& e) {
        std::cerr << "krm5830-mqtt: " << e.what() << '\n';
        return 2;  // a restart would meet the same bridge
    } catch (const std::exception& e) {
        std::cerr << "krm5830-mqtt: " << e.what() << '\n';
        return 1;
    }
}
