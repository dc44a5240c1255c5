// SPDX-License-Identifier: MIT
// The configuration file and the command line as the program sees them.
#include <sys/stat.h>

#include "power_fixture.h"

namespace krm5830power::testing {
namespace {

using krm5830ctl::testing::runProgram;

class SettingsTest : public PowerTest {
protected:
    std::string writeConfig(const std::string& text) {
        const std::string path = dir() + "/power.conf";
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(SettingsTest, BadValuesExitTwoWithTheKeyAndTheLine) {
    const struct {
        std::string config;  // file contents, or empty for none
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"", {"--debounce", "2x"}, "--debounce: '2x' is not a number of seconds"},
        {"", {"--poll-interval", "0"}, "--poll-interval: '0' is outside 0.05 to 60 s"},
        {"", {"--margin", "5"}, "--margin: '5' is outside 10 to 3600 s"},
        {"", {"--countdown", "-1"}, "--countdown: '-1' is not a number of seconds"},
        {"", {"--low-voltage-shutdown", "yes"}, "--low-voltage-shutdown: 'yes' is neither on nor off"},
        {"", {"--action-command", "touch 'x"}, "--action-command: unterminated quote"},
        {"", {"--no-such-option"}, "--no-such-option"},
        {"# comment\n\ndebounce = 1\nbogus = 1\n", {}, "power.conf:4: unknown key 'bogus'"},
        {"debounce 1\n", {}, "power.conf:1: expected key = value, got 'debounce 1'"},
        {"margin = 40\nmargin = 50\n", {}, "power.conf:2: margin is set twice"},
        {"over-temperature-shutdown = maybe\n", {}, "power.conf:1: over-temperature-shutdown: 'maybe' is neither on nor off"},
        {"countdown = 1,5\n", {}, "power.conf:1: countdown: '1,5' is not a number of seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> argv = {KRM5830_POWER_PATH, "--config",
                                         c.config.empty() ? "/dev/null" : writeConfig(c.config)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runProgram(argv, options());
        EXPECT_EQ(result.status, 2) << describe(result);
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    }
    const RunResult missing = runProgram({KRM5830_POWER_PATH, "--config", dir() + "/none.conf"}, options());
    EXPECT_EQ(missing.status, 2) << describe(missing);
    EXPECT_TRUE(contains(missing.err, "none.conf: cannot read the file")) << missing.err;
}

TEST_F(SettingsTest, AConfigurationThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string fifo = dir() + "/fifo.conf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [path, kind] : {std::pair{fifo, "a FIFO"}, std::pair{dir(), "a directory"}}) {
        // A start that waits for the FIFO's writer is killed after the bound: status 137.
        const RunResult result = runProgram({KRM5830_POWER_PATH, "--config", path, "--once"}, options());
        EXPECT_EQ(result.status, 2) << describe(result);
        EXPECT_TRUE(contains(result.err, path + ": cannot read the file: " + kind)) << result.err;
    }
}

TEST_F(SettingsTest, TheCommandLineWinsOverTheFileAndTheFileOverTheDefaults) {
    control("set ignition 0");
    control("set delay_byte 0x42");  // off delay enabled, 5 min
    const std::string config = writeConfig(
        "# krm5830-power\n"
        "debounce = 1.5\n"
        "  margin   =  20.5  \n"
        "countdown = 7\n");
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, "ignition off: shutdown 7 s after the debounce\n"},
        {{"--countdown", "9"}, "ignition off: shutdown 9 s after the debounce\n"},
        {{"--countdown", "auto"}, "ignition off: shutdown 278 s after the debounce\n"},  // 300 - 1.5 - 20.5
        {{"--countdown", "auto", "--margin", "40"}, "ignition off: shutdown 258.5 s after the debounce\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {KRM5830_POWER_PATH, "--config", config, "--once", "--dry-run"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runProgram(argv, options());
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.out, c.out) << result.err;
    }
}

}  // namespace
}  // namespace krm5830power::testing
