// SPDX-License-Identifier: MIT
// The configuration file and the command line as the program sees them.
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "power_fixture.h"

namespace krm5830power::testing {
namespace {

using krm5830ctl::testing::runProgram;

// Runs the program with configuration files and options, and checks its exit status, its messages
// and the countdown it prints. Settings are not read directly: with the ignition off, --once
// --dry-run prints the countdown they lead to, and that line is compared. Input that is refused
// must end with status 2 and a message that names the option, or the file and the line.
class SettingsTest : public PowerTest {
protected:
    // Each call overwrites the same file, so only the latest text exists. The temporary stream is
    // closed at the end of its statement, so the file is complete before the path is handed out.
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
        // A case without file contents gets /dev/null, which reads as an empty file, so its
        // message can come only from the arguments.
        std::vector<std::string> argv = {KRM5830_POWER_PATH, "--config",
                                         c.config.empty() ? "/dev/null" : writeConfig(c.config)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runProgram(argv, options());
        EXPECT_EQ(result.status, 2) << describe(result);
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    }
    // A file named with --config has to exist; the program does not fall back to the defaults.
    const RunResult missing = runProgram({KRM5830_POWER_PATH, "--config", dir() + "/none.conf"}, options());
    EXPECT_EQ(missing.status, 2) << describe(missing);
    EXPECT_TRUE(contains(missing.err, "none.conf: cannot read the file")) << missing.err;
}

TEST_F(SettingsTest, AConfigurationThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string fifo = dir() + "/fifo.conf";
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does so here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A directory is the other kind: on Linux it can be opened for reading, and only the read
    // fails.
    for (const auto& [path, kind] : {std::pair{fifo, "a FIFO"}, std::pair{dir(), "a directory"}}) {
        // A start that waits for the FIFO's writer is killed after the bound: status 137.
        const RunResult result = runProgram({KRM5830_POWER_PATH, "--config", path, "--once"}, options());
        EXPECT_EQ(result.status, 2) << describe(result);
        EXPECT_TRUE(contains(result.err, path + ": cannot read the file: " + kind)) << result.err;
    }
}

// The file the package installs lists every key, commented out, with its
// default: uncommented, it changes nothing.
TEST_F(SettingsTest, ThePackagedFileListsEveryKeyWithItsDefault) {
    std::ifstream packaged(KRM5830_PACKAGED_POWER_CONF);
    ASSERT_TRUE(packaged);
    std::string uncommented;
    std::set<std::string> listed;
    for (std::string line; std::getline(packaged, line);) {
        const size_t equals = line.find(" = ");
        // A setting is '#', a key without spaces, then " = ". The first space must be the one
        // before the equals sign, so prose such as "# a = b" is not taken for a key.
        if (line.rfind("#", 0) == 0 && equals != std::string::npos && line.find(' ') == equals) {
            // For "#margin = 30" equals is 7, and the 6 characters from position 1 are "margin".
            listed.insert(line.substr(1, equals - 1));
            // The port line stays a comment, as the default would otherwise replace the port of
            // the simulator.
            if (line.rfind("#port = ", 0) != 0) line.erase(0, 1);  // the test's port stays
        }
        uncommented += line + "\n";
    }
    const RunResult help = runProgram({KRM5830_POWER_PATH, "--help"}, options());
    // This local name hides the fixture's options() from here on, which is why the calls below use
    // this->options().
    std::istringstream options(help.out);
    for (std::string word; options >> word;) {
        // Keeps the words that are purely a long option; one with punctuation or a value attached
        // is skipped. The three options named here need no key in the file.
        if (word.rfind("--", 0) != 0 || word == "--config" || word == "--dry-run" || word == "--once" ||
            word.find_first_not_of("-abcdefghijklmnopqrstuvwxyz") != std::string::npos)
            continue;
        EXPECT_TRUE(listed.count(word.substr(2))) << word << " is not in the packaged file";
    }
    control("set ignition 0");  // so that the result shows the countdown the settings give
    // The reference is the program's own output with an empty file, so the test needs no copy of
    // the default values.
    const RunResult defaults = runProgram({KRM5830_POWER_PATH, "--config", "/dev/null", "--once", "--dry-run"}, this->options());
    const RunResult fromFile =
        runProgram({KRM5830_POWER_PATH, "--config", writeConfig(uncommented), "--once", "--dry-run"}, this->options());
    EXPECT_EQ(fromFile.status, 0) << describe(fromFile);
    EXPECT_EQ(fromFile.out, defaults.out) << fromFile.err;
}

// The library tries krm5830d's socket before the devices; so does the text.
TEST_F(SettingsTest, TheHelpNamesTheServiceSocketBeforeTheDevices) {
    const RunResult help = runProgram({KRM5830_POWER_PATH, "--help"}, options());
    EXPECT_EQ(help.status, 0) << describe(help);
    const size_t socket = help.out.find("krm5830d's socket /run/krm5830/krm5830.sock");
    // Has to hold before the comparison below, which needs a real position and not npos.
    ASSERT_NE(socket, std::string::npos) << help.out;
    EXPECT_LT(socket, help.out.find("/dev/ttyS4")) << help.out;
    EXPECT_TRUE(contains(help.out, "SIGHUP reloads the configuration")) << help.out;
}

TEST_F(SettingsTest, TheCommandLineWinsOverTheFileAndTheFileOverTheDefaults) {
    control("set ignition 0");
    control("set delay_byte 0x42");  // off delay enabled, 5 min
    // The spaces before "margin" and around its equals sign are deliberate: they must not change
    // the key or the value.
    const std::string config = writeConfig(
        "# krm5830-power\n"
        "debounce = 1.5\n"
        "  margin   =  20.5  \n"
        "countdown = 7\n");
    // "auto" on the command line undoes the file's countdown of 7 and goes back to the MCU's
    // delay, while debounce and margin still come from the file. In the last case only the margin
    // is replaced as well: 300 - 1.5 - 40 = 258.5.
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
        // --dry-run matters here: with the ignition off, no case may run a real shutdown action.
        std::vector<std::string> argv = {KRM5830_POWER_PATH, "--config", config, "--once", "--dry-run"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult result = runProgram(argv, options());
        EXPECT_EQ(result.status, 0) << describe(result);
        EXPECT_EQ(result.out, c.out) << result.err;
    }
}

}  // namespace
}  // namespace krm5830power::testing
