/* SPDX-License-Identifier: MIT */
// Every key of the configuration file is also a long option, and the command
// line wins over the file: the file is applied first, then the options.
#pragma once

#include <CLI/CLI.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config_values.h"

namespace krm5830config {

class KeyOptions {
public:
    // Adds each key to `app` as --name VALUE (the last one given wins) or,
    // for a key with a flagValue, as the flag --name.
    KeyOptions(CLI::App& app, std::vector<Key> keys);

    // After app.parse(): applies the keys given on the command line; the
    // first refused value as "--name: ...".
    std::optional<std::string> apply() const;

private:
    CLI::App& app_;
    std::vector<Key> keys_;
    std::map<std::string, std::string> given_;
};

}  // namespace krm5830config
