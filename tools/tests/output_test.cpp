// SPDX-License-Identifier: MIT
// What reaches standard output: a failed write is a failure, text from the
// device never garbles JSON or the terminal, impossible values look impossible.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ctl_fixture.h"

namespace krm5830ctl::testing {
namespace {

// krm5830ctl with its standard output on /dev/full (every write fails with ENOSPC).
RunResult ctlIntoFullDevice(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full"};
    for (const auto& word : ctlArgv(args)) argv.push_back(word);
    return runProgram(argv, options);
}

TEST_F(CtlTest, FailedOutputIsStatusOne) {
    const std::vector<std::vector<std::string>> commands = {
        {"get", "gps"},
        {"status", "--json"},
        {"gsensor", "dump"},
        {"gsensor", "watch", "--count", "3", "--interval", "0.01"},
        {"watch", "--interval", "0.1"},
        {"--help"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front() + " " + (args.size() > 1 ? args[1] : ""));
        const RunResult r = ctlIntoFullDevice(args, options());
        EXPECT_EQ(r.status, 1) << describe(r);
        EXPECT_NE(r.err.find("cannot write to standard output: No space left on device"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ctl({"get", "gps"}).status, 0) << "the port was released";
}

// An SMBIOS table whose BIOS version holds the given bytes.
class BiosTable {
public:
    explicit BiosTable(const std::string& version) {
        char name[] = "/tmp/krm5830ctl-smbios-XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        path_ = name;
        std::string table = {0, 0x18, 0, 0, 1, 2};
        table.resize(0x18, '\0');
        table += std::string("Vendor") + '\0' + version + '\0' + '\0';
        std::ofstream(path_, std::ios::binary) << table;
    }
    ~BiosTable() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST_F(CtlTest, DeviceTextIsValidJsonAndHarmlessOnATerminal) {
    const BiosTable bios(std::string("1.07\x1b[2J\xff\xfe") + "\xc2\x9b" + "caf\xc3\xa9");
    RunOptions withTable = options();
    withTable.env["KRM5830_SMBIOS_TABLE"] = bios.path();

    for (const auto& args : {std::vector<std::string>{"get", "versions", "--json"}, {"status", "--json"}}) {
        const RunResult r = runCtl(args, withTable);
        ASSERT_EQ(r.status, 0) << describe(r);
        const Json doc = Json::parse(r.out);  // throws on invalid UTF-8
        EXPECT_EQ(doc["versions"]["bios"], "1.07\x1b[2J\xef\xbf\xbd\xef\xbf\xbd\xc2\x9b" "caf\xc3\xa9") << r.out;
    }

    const RunResult text = runCtl({"get", "versions"}, withTable);
    ASSERT_EQ(text.status, 0) << describe(text);
    EXPECT_EQ(text.out.substr(0, text.out.find('\n')), "bios=1.07\\x1B[2J\\xFF\\xFE\\xC2\\x9Bcaf\xc3\xa9");
}

TEST_F(CtlTest, ImpossibleWakeUpTimeIsShownRaw) {
    control("set alarm_h 99");
    control("set alarm_m 99");
    control("set alarm_s 255");
    RunResult r = ctl({"get", "rtc-wakeup"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, "enable=off\ntime=undefined(99:99:255)\n");
    EXPECT_EQ(parse(ctl({"get", "rtc-wakeup", "--json"}))["rtc_wakeup"]["time"], "99:99:255");

    // The enable flag is written alone; the impossible time is not sent back.
    r = ctl({"set", "rtc-wakeup", "on"});
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(simValue("rtc_enable"), 1);
    EXPECT_EQ(simValue("alarm_h"), 99);
}

}  // namespace
}  // namespace krm5830ctl::testing
