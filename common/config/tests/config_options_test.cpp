// SPDX-License-Identifier: MIT
// The keys as command-line options, applied over what the file set.
#include <gtest/gtest.h>

#include "config_file.h"
#include "config_options.h"

namespace krm5830config {
namespace {

struct OptionSettings {
    double interval = 1;
    bool readOnly = false;
    std::string broker = "default";
};

std::vector<Key> optionKeysOf(OptionSettings& s) {
    return {{"interval", "S", "", number(s.interval, 0.05, 3600)},
            {"read-only", "", "", trueFalse(s.readOnly), "true"},
            {"broker", "URL", "", text(s.broker)}};
}

// Parses `args` after the file's entries were applied; the error, if any.
std::optional<std::string> run(OptionSettings& settings, const std::string& file, std::vector<std::string> args) {
    CLI::App app;
    KeyOptions options(app, optionKeysOf(settings));
    args.insert(args.begin(), "program");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    app.parse(static_cast<int>(argv.size()), argv.data());
    auto parsed = parseConfigText(file, "f.conf");
    if (auto error = applyEntries(std::get<std::vector<Entry>>(parsed), optionKeysOf(settings), "f.conf")) return error;
    return options.apply();
}

TEST(ConfigOptions, TheCommandLineWinsOverTheFileAndItsLastValueWins) {
    const struct {
        std::string file;
        std::vector<std::string> args;
        double interval;
        bool readOnly;
        std::string broker;
    } cases[] = {
        {"", {}, 1, false, "default"},
        {"interval = 5\nread-only = true\nbroker = a\n", {}, 5, true, "a"},
        {"interval = 5\nbroker = a\n", {"--interval", "0.5", "--read-only"}, 0.5, true, "a"},
        {"", {"--broker", "b", "--broker", "c"}, 1, false, "c"},
    };
    for (const auto& c : cases) {
        OptionSettings settings;
        EXPECT_FALSE(run(settings, c.file, c.args)) << c.file;
        EXPECT_EQ(settings.interval, c.interval) << c.file;
        EXPECT_EQ(settings.readOnly, c.readOnly) << c.file;
        EXPECT_EQ(settings.broker, c.broker) << c.file;
    }
}

TEST(ConfigOptions, ARefusedValueNamesTheOption) {
    OptionSettings settings;
    EXPECT_EQ(run(settings, "", {"--interval", "nan"}), "--interval: 'nan' is not a number (like 2 or 0.5)");
    EXPECT_EQ(run(settings, "read-only = yes\n", {}), "f.conf:1: read-only: 'yes' is neither true nor false");
    EXPECT_EQ(run(settings, "", {"--broker", ""}), "--broker: an empty value");
}

}  // namespace
}  // namespace krm5830config
