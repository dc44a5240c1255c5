// SPDX-License-Identifier: MIT
// Configuration files: the syntax, the keys, and what is refused before any
// of it is read (FIFOs, devices, directories, huge files).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "config_file.h"

namespace krm5830config {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

struct Settings {
    Seconds debounce{2};
    bool lowVoltage = true;
    std::string port;
};

std::vector<Key> keysOf(Settings& s) {
    return {{"debounce", "S", "", seconds(s.debounce, 0, 600)},
            {"low-voltage-shutdown", "on|off", "", onOff(s.lowVoltage)},
            {"port", "PATH", "", text(s.port)}};
}

class ConfigFileTest : public ::testing::Test {
protected:
    ConfigFileTest() {
        char templ[] = "/tmp/krm5830-config-test-XXXXXX";
        dir_ = ::mkdtemp(templ);
    }
    ~ConfigFileTest() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& text) {
        const std::string path = dir_ + "/test.conf";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

TEST_F(ConfigFileTest, EveryProblemNamesTheFileAndTheLine) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"# comment\n\ndebounce = 1\nbogus = 1\n", ":4: unknown key 'bogus'"},
        {"debounce 1\n", ":1: expected key = value, got 'debounce 1'"},
        {" = 1\n", ":1: expected key = value, got '= 1'"},
        {"debounce = 1\r\ndebounce = 1\r\n", ":2: debounce is set twice"},
        {"low-voltage-shutdown = maybe\n", ":1: low-voltage-shutdown: 'maybe' is neither on nor off"},
        {"debounce = 1,5", ":1: debounce: '1,5' is not a number of seconds (like 2 or 0.5)"},
        {"debounce = 1 # one second\n", ":1: debounce: '1 # one second' is not a number of seconds (like 2 or 0.5)"},
        {"port =\n", ":1: port: an empty value"},
        {"\n\nport = /dev/tty\0S4\n"s, ":3: a NUL byte"},
        {"#\n#\n#\nDebounce = 1\n", ":4: unknown key 'Debounce'"},
    };
    for (const auto& c : cases) {
        Settings settings;
        const std::string path = write(c.text);
        const auto error = applyConfigFile(path, Presence::Required, keysOf(settings));
        ASSERT_TRUE(error) << c.error;
        EXPECT_EQ(*error, path + c.error);
    }
}

TEST_F(ConfigFileTest, ValuesAreTrimmedAndKeysTakenInAnyOrder) {
    Settings settings;
    const std::string path = write("# a comment\n\n  port =  /dev/ttyUSB0  \r\ndebounce=0.5\n\t# indented comment\n");
    EXPECT_FALSE(applyConfigFile(path, Presence::Required, keysOf(settings)));
    EXPECT_EQ(settings.port, "/dev/ttyUSB0");
    EXPECT_EQ(settings.debounce, Seconds(0.5));
    EXPECT_TRUE(settings.lowVoltage);  // not in the file: the default stays
}

TEST_F(ConfigFileTest, NothingAfterAnErrorIsApplied) {
    Settings settings;
    const std::string path = write("debounce = 7\nport = /dev/x\nlow-voltage-shutdown = yes\nport = /dev/y\n");
    const auto error = applyConfigFile(path, Presence::Required, keysOf(settings));
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(":3: low-voltage-shutdown"), std::string::npos) << *error;
    EXPECT_EQ(settings.port, "/dev/x");
}

TEST_F(ConfigFileTest, OnlyRegularFilesAreRead) {
    const std::string fifo = dir() + "/fifo.conf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        Presence presence;
        std::string error;  // empty: read as an empty file
    } cases[] = {
        {fifo, Presence::Optional, "a FIFO, not a regular file"},
        {dir(), Presence::Optional, "a directory, not a regular file"},
        {"/dev/zero", Presence::Optional, "a device, not a regular file"},
        {"/dev/null", Presence::Required, ""},
        {dir() + "/missing.conf", Presence::Optional, ""},
        {dir() + "/missing.conf", Presence::Required, "cannot read the file: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = "stale";
        // Bounded: a reader that waits for the FIFO's writer is caught here,
        // and let go by opening the other end.
        auto reading = std::async(std::launch::async, [&] { return readConfigText(c.path, c.presence, text); });
        const bool finished = reading.wait_for(10s) == std::future_status::ready;
        if (!finished) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        ASSERT_TRUE(finished) << "reading hung";
        const auto error = reading.get();
        if (c.error.empty()) {
            EXPECT_FALSE(error) << *error;
            EXPECT_EQ(text, "");
        } else {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->rfind(c.path + ": ", 0), 0u) << *error;
            EXPECT_NE(error->find(c.error), std::string::npos) << *error;
        }
    }
}

TEST_F(ConfigFileTest, AHugeFileIsRefusedNotRead) {
    std::string text;
    const std::string path = write(std::string(kMaxConfigBytes + 1, '#'));
    const auto error = readConfigText(path, Presence::Required, text);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("not a configuration file"), std::string::npos) << *error;
    EXPECT_FALSE(readConfigText(write(std::string(kMaxConfigBytes, '#')), Presence::Required, text));
}

}  // namespace
}  // namespace krm5830config
