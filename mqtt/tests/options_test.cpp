// SPDX-License-Identifier: MIT
// The command line and the configuration file, judged before anything starts.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "config_file.h"
#include "options.h"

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
        {"poll-interval", false}, {"status-interval", false}, {"status-heartbeat", false}, {"voltage-deadband", false},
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
    writeFile(dir.file("good.conf"), "poll-interval = 0.5\nstatus-interval = 30\nstatus-heartbeat = 900\nvoltage-deadband = .2\n"
                                     "reconnect-max = 60.\nqueue-limit = 100\nkeepalive = 30\n");
    const auto r = runBridge({"--config", dir.file("good.conf"), "--state-dir", dir.file("state")});
    EXPECT_EQ(r.status, 3) << r.err;
}

// The password file: one that other users can read, an empty one, and
// anything but a regular file are refused before the bridge connects; so are
// a configuration file that is a FIFO (no hang) and an unknown key (with its line).
TEST(OptionsTest, PasswordAndConfigurationFilesAreChecked) {
    TempDir dir;
    const auto file = [&](const std::string& name, const std::string& text, mode_t mode) {
        writeFile(dir.file(name), text);
        ::chmod(dir.file(name).c_str(), mode);
        return dir.file(name);
    };
    ::mkfifo(dir.file("fifo").c_str(), 0600);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"readable by all", {"--password-file", file("open", "secret\n", 0644)}, "open to every user"},
        {"writable by all", {"--password-file", file("writable", "secret\n", 0602)}, "open to every user"},
        {"empty", {"--password-file", file("empty", "", 0600)}, "holds no password"},
        {"empty first line", {"--password-file", file("blank", "\nsecret\n", 0600)}, "holds no password"},
        {"directory", {"--password-file", dir.path()}, "not a regular file"},
        {"FIFO", {"--password-file", dir.file("fifo")}, "not a regular file"},
        {"configuration FIFO", {"--config", dir.file("fifo")}, "fifo"},
        {"device id not UTF-8", {"--device-id", "bus\xff"}, "invalid device id 'bus\\xff': not UTF-8"},
        {"device id too long", {"--device-id", std::string(129, 'b')}, "': longer than 128 bytes"},
        {"unknown key", {"--config", file("typo.conf", "broker = mqtt://localhost\npasword-file = x\n", 0644)}, ":2:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--username", "bus7", "--state-dir", dir.file("state")};
        if (std::find(c.args.begin(), c.args.end(), "--config") == c.args.end()) args.insert(args.end(), {"--config", "/dev/null"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = runBridge(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    const auto r = runBridge({"--config", "/dev/null", "--username", "bus7", "--password-file",
                              file("good", "secret\n", 0640), "--state-dir", dir.file("state")});
    EXPECT_EQ(r.status, 3) << "as far as the missing port: " << r.err;
}

// The example the package installs, every setting in it uncommented, is a
// sound configuration: each key known, each value taken.
TEST(OptionsTest, ThePackagedExampleParsesWithItsLinesUncommented) {
    std::ifstream example(KRM5830_PACKAGED_MQTT_CONF);
    ASSERT_TRUE(example);
    std::string text;
    int settings = 0;
    for (std::string line; std::getline(example, line);) {
        const size_t equals = line.find(" = ");
        if (line.rfind("# ", 0) == 0 && equals != std::string::npos && line.find(' ', 2) == equals) {
            line.erase(0, 2);
            ++settings;
        }
        text += line + "\n";
    }
    EXPECT_GT(settings, 10) << text;
    TempDir dir;
    writeFile(dir.file("mqtt.conf"), text);
    Options options;
    const auto error = krm5830config::applyConfigFile(dir.file("mqtt.conf"), krm5830config::Presence::Required, optionKeys(options));
    EXPECT_FALSE(error) << *error;
}

// The bridge may reach the MCU on every kind of serial line krm5830d serves
// (the board's UART, USB adapters), not only the one it was first tried on.
TEST(OptionsTest, TheUnitAllowsEverySerialLineTheServiceAllows) {
    const auto allowed = [](const std::string& unit) {
        std::ifstream in(std::string(KRM5830_PACKAGING_FILES) + "/" + unit);
        std::set<std::string> devices;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("DeviceAllow=", 0) == 0) devices.insert(line.substr(line.find('=') + 1));
        return devices;
    };
    const auto service = allowed("krm5830d.service.in"), bridge = allowed("krm5830-mqtt.service.in");
    ASSERT_FALSE(service.empty());
    for (const auto& device : service) EXPECT_TRUE(bridge.count(device)) << device;
}

// Two bridges on one state directory would delete each other's queue files;
// the second exits 2, which its unit does not restart.
TEST_F(BridgeTest, ASecondBridgeOnTheSameStateDirectoryIsRefused) {
    startBridge();
    const auto second = runBridge({"--config", "/dev/null", "--state-dir", state.path()});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("in use by another krm5830-mqtt"), std::string::npos) << second.err;
    stopBridge();
}

}  // namespace
}  // namespace krm5830mqtt::testing
