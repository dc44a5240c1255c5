// SPDX-License-Identifier: MIT
// The command line and the configuration file, judged before anything starts.
#include "bridge_fixture.h"

namespace krm5830mqtt::testing {
namespace {

using krm5830ctl::testing::runProgram;

krm5830ctl::testing::RunResult runBridge(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KRM5830_MQTT_PATH, "--device-id", "bus7", "--port", "/nonexistent/tty"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
}

// A number that is not plainly one is refused, from the command line and
// from the file alike: NaN would pass every range check and set a timer to
// fire at once, for ever.
TEST(OptionsTest, EveryNumberIsPlainOrRefused) {
    TempDir dir;
    const std::vector<std::pair<std::string, bool>> numbers = {
        {"poll-interval", false}, {"status-interval", false}, {"voltage-deadband", false},
        {"reconnect-max", false}, {"queue-limit", true},      {"keepalive", true},
    };
    const std::vector<std::string> bad = {"nan", "NaN", "inf", "-1", "1e3", "0x10", "", ".", "1.5.2", "1,5", "+20"};
    for (const auto& [name, whole] : numbers) {
        std::vector<std::string> values = bad;
        if (whole) values.push_back("30.0");
        for (const auto& value : values) {
            SCOPED_TRACE(name + " = '" + value + "'");
            const std::string file = dir.file("mqtt.conf");
            writeFile(file, name + " = " + value + "\n");
            for (const auto& args : {std::vector<std::string>{"--config", "/dev/null", "--" + name + "=" + value},
                                     std::vector<std::string>{"--config", file}}) {
                const auto r = runBridge(args);
                EXPECT_EQ(r.status, 2) << r.err;
                EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
            }
        }
    }
    // Plain numbers pass: the bridge gets as far as the missing serial port.
    writeFile(dir.file("good.conf"), "poll-interval = 0.5\nstatus-interval = 30\nvoltage-deadband = .2\n"
                                     "reconnect-max = 60.\nqueue-limit = 100\nkeepalive = 30\n");
    const auto r = runBridge({"--config", dir.file("good.conf"), "--state-dir", dir.file("state")});
    EXPECT_EQ(r.status, 3) << r.err;
}

}  // namespace
}  // namespace krm5830mqtt::testing
