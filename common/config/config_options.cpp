// SPDX-License-Identifier: MIT
#include "config_options.h"

namespace krm5830config {

KeyOptions::KeyOptions(CLI::App& app, std::vector<Key> keys) : app_(app), keys_(std::move(keys)) {
    for (const auto& key : keys_) {
        const std::string option = "--" + key.name;
        if (key.flagValue) {
            app_.add_flag(option, key.help);
        } else {
            app_.add_option(option, given_[key.name], key.help)
                ->type_name(key.typeName)
                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        }
    }
}

std::optional<std::string> KeyOptions::apply() const {
    for (const auto& key : keys_) {
        if (app_.count("--" + key.name) == 0) continue;
        const std::string& value = key.flagValue ? *key.flagValue : given_.at(key.name);
        if (auto error = key.apply(value)) return "--" + key.name + ": " + *error;
    }
    return std::nullopt;
}

}  // namespace krm5830config
