// SPDX-License-Identifier: MIT
// The simulator as a program: options, clean stops, saved settings, hang-ups,
// a real serial device, standard-input control and live values.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace krm5830::sim::test {
namespace {

using B = std::vector<uint8_t>;
using krm5830::testing::SimProcess;
namespace fs = std::filesystem;

struct TempDir {
    TempDir() {
        std::string pattern = "/tmp/krm5830-simtest-XXXXXX";
        // mkdtemp fills in the X characters and returns a pointer into `pattern`, which is copied
        // into `path` before the string goes away.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    std::string path;
};

struct RunResult {
    // Stays -1 when the shell cannot be started, and is also -1 when it does not exit normally.
    int status = -1;
    std::string output;  // standard output and standard error
};

// Runs the simulator through the shell with `arguments` (and optional standard input).
RunResult runSimulator(const std::string& arguments, const std::string& input = "") {
    // With input "quit\\n" the shell runs printf 'quit\n' | simulator ... < /dev/stdin, so printf
    // makes the newlines and the input must hold no single quote or percent sign. Without input it
    // reads /dev/null and cannot wait on the terminal. The arguments are not quoted, so spaces
    // separate them.
    const std::string command = (input.empty() ? "" : "printf '" + input + "' | ") + std::string(KRM5830_SIM_PATH) +
                                " " + arguments + " 2>&1 < " + (input.empty() ? "/dev/null" : "/dev/stdin");
    RunResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
    // The status of a shell pipeline is that of its last command, here the simulator and not
    // printf.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<uint8_t> exchangeData(LineClient& line, Message request) {
    auto reply = line.exchange(request);
    // No reply gives an empty vector, so a comparison with the expected bytes fails instead of
    // reading an empty optional.
    return reply ? reply->data : B{};
}

TEST(SimProgram, HelpAndBadArguments) {
    TempDir dir;
    const std::string badState = dir.path + "/bad.state";
    // The first line is valid, so the error must come from the second one.
    std::ofstream(badState) << "wwan_byte 0x10\nbogus 1\n";
    const std::string outOfRange = dir.path + "/range.state";
    // 256 is one more than a byte can hold.
    std::ofstream(outOfRange) << "startup_option 256\n";
    struct Case {
        std::string arguments;
        bool succeeds;
        std::string message;
    };
    const Case cases[] = {
        {"--help", true, "usage: krm5830-mcu-sim"},
        {"--bogus", false, "unknown option: --bogus"},
        {"--link", false, "--link needs a value"},
        {"--pace-baud 0", false, "--pace-baud needs a rate"},
        {"--pace-baud fast", false, "--pace-baud needs a rate"},
        {"--control " + dir.path + "/missing/control.sock", false, "cannot listen on"},
        {"--link " + dir.path + "/missing/port", false, "cannot make the link"},
        {"--device " + dir.path + "/missing-device", false, "cannot open"},
        {"--state " + badState, false, "unknown setting 'bogus'"},
        {"--state " + outOfRange, false, "bad value for startup_option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult r = runSimulator(c.arguments);
        EXPECT_EQ(r.status == 0, c.succeeds) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    // The failed --control and --link cases must not have created the directory they were pointed
    // at.
    EXPECT_FALSE(fs::exists(dir.path + "/missing")) << "nothing is left behind";

    const std::string longName = dir.path + "/long.state";
    // The name is far longer than any message should be and ends in an escape character. The
    // checks below want the start of the name in the message, but the whole output under 400
    // bytes.
    std::ofstream(longName) << std::string(100000, 'x') << "\x1b 1\n";
    const RunResult r = runSimulator("--state " + longName);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("unknown setting 'xxxxxxxx"), std::string::npos) << r.output;
    EXPECT_LT(r.output.size(), 400u) << "a bad line is shown as a short prefix";
}

// The link's name may only hold a symbolic link; anything else there is left
// alone, and at exit only the simulator's own link is removed.
TEST(SimProgram, LinkNeverReplacesOrRemovesOthersFiles) {
    TempDir dir;
    const std::string path = dir.path + "/port";
    struct Case {
        std::string name;
        std::function<void()> prepare;
        bool starts;
    };
    const Case cases[] = {
        {"absent", [] {}, true},
        {"stale link", [&] { fs::create_symlink("/dev/nonexistent", path); }, true},
        {"regular file", [&] { std::ofstream(path) << "precious"; }, false},
        {"directory", [&] { fs::create_directory(path); }, false},
        {"fifo", [&] { ::mkfifo(path.c_str(), 0600); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case put there, whatever its type.
        fs::remove_all(path);
        c.prepare();
        // symlink_status looks at the entry itself. Following the link would make the stale one
        // look absent.
        const auto before = fs::symlink_status(path).type();
        if (!c.starts) {
            // The "quit" ends the simulator should it start after all, so a failure does not hang
            // the test.
            const RunResult r = runSimulator("--static --stdin --link " + path, "quit\\n");
            EXPECT_NE(r.status, 0);
            EXPECT_NE(r.output.find("something other than a symbolic link is there"), std::string::npos) << r.output;
            EXPECT_EQ(fs::symlink_status(path).type(), before);
            continue;
        }
        // SimProcess passes a --link of its own first; the check below shows that the later one is
        // used.
        SimProcess sim({"--link", path});
        EXPECT_EQ(fs::read_symlink(path), sim.portPath());
        EXPECT_EQ(sim.stop(), 0);
        // A plain exists(path) follows links and would also be false for a dangling one, hiding a
        // link left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    }
    fs::remove_all(path);

    // Taken over while running: the new file stays.
    SimProcess sim({"--link", path});
    // Puts a regular file where the running simulator made its link, so stopping must notice that
    // the entry is no longer its own.
    fs::remove(path);
    std::ofstream(path) << "precious";
    EXPECT_EQ(sim.stop(), 0);
    std::string kept;
    std::getline(std::ifstream(path), kept);
    EXPECT_EQ(kept, "precious");
    // SimProcess keeps its own files in another directory, so the file must be the single entry
    // here.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path), {}), std::vector<fs::path>{path})
        << "no temporary links are left";
}

TEST(SimProgram, ControlSocketIsOwnerOnlyAndNotTakenFromALiveSimulator) {
    // The child inherits this mask at the fork. With nothing masked, mode 0600 can only come from
    // the simulator itself. The old mask is put back right after the start.
    const mode_t oldMask = ::umask(0);
    SimProcess first;
    ::umask(oldMask);
    struct stat st{};
    ASSERT_EQ(::lstat(first.controlPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const RunResult second = runSimulator("--static --stdin --control " + first.controlPath(), "quit\\n");
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.output.find("cannot listen on"), std::string::npos) << second.output;
    // The first simulator's control connection is opened only now, by path, so an answer shows
    // that the socket file still leads to it.
    EXPECT_EQ(first.command("get mcu_version"), "OK 21");
}

TEST(SimProgram, StopsCleanlyOnSignalAndOnQuit) {
    SimProcess signalled;
    // Copied while the simulator runs, to be looked up after it stops.
    const std::string link = signalled.linkPath(), socket = signalled.controlPath();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), signalled.portPath());
    // stop() leaves the temporary directory in place until the destructor, so the missing link and
    // socket below were removed by the simulator.
    EXPECT_EQ(signalled.stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_THROW(signalled.command("frames"), std::runtime_error);

    SimProcess quitting;
    EXPECT_EQ(quitting.command("quit"), "OK");
    // The program was told to end by itself; stop() collects its exit status, which must still be
    // 0.
    EXPECT_EQ(quitting.stop(), 0);
}

TEST(SimProgram, SavedSettingsSurviveARestart) {
    TempDir dir;
    const std::string state = dir.path + "/mcu.state";
    {
        // The inner scope stops this simulator before the next one reads the same file.
        SimProcess sim({"--state", state});
        LineClient line(sim.linkPath());
        EXPECT_EQ(exchangeData(line, {0, kQuery, 32, {}}), B{0}) << "nothing saved yet";
        EXPECT_EQ(exchangeData(line, {0, kSet, 21, {0x10}}), B{1});
        EXPECT_EQ(exchangeData(line, {0, kSet, 29, {10}}), B{1});
        // This set is what writes the file, so the two sets before it are kept and the one after
        // it is lost.
        EXPECT_EQ(exchangeData(line, {0, kSet, 32, {0x01}}), B{1});
        EXPECT_EQ(exchangeData(line, {0, kSet, 54, {1}}), B{1});  // after the save: not kept
    }
    {
        SimProcess sim({"--state", state});
        LineClient line(sim.linkPath());
        EXPECT_EQ(exchangeData(line, {0, kQuery, 32, {}}), B{1});
        EXPECT_EQ(exchangeData(line, {0, kQuery, 21, {}}), B{0x10});
        // The 10 set through command 29 comes back as the second byte of query 28.
        EXPECT_EQ(exchangeData(line, {0, kQuery, 28, {}}), (B{0x00, 10}));
        EXPECT_EQ(exchangeData(line, {0, kQuery, 54, {}}), B{0});
        // Command 8 loads the defaults, which turns setting 21 from the saved 0x10 into 0xAA in
        // memory.
        EXPECT_EQ(exchangeData(line, {0, kSet, 8, {}}), B{1});
        EXPECT_EQ(exchangeData(line, {0, kQuery, 21, {}}), B{0xAA});
    }
    std::ifstream saved(state);
    std::stringstream text;
    text << saved.rdbuf();
    // 0x10 is written in decimal as 16. Finding it here shows that the file kept the saved value.
    EXPECT_NE(text.str().find("wwan_byte 16\n"), std::string::npos) << "load defaults does not save";
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir.path), {}), std::vector<fs::path>{state})
        << "no temporary files are left";
}

TEST(SimProgram, FailedSaveIsRefused) {
    TempDir dir;
    // A state file that cannot be written does not prevent the start; the save itself fails later.
    SimProcess sim({"--state", dir.path + "/missing/mcu.state"});
    LineClient line(sim.linkPath());
    EXPECT_EQ(exchangeData(line, {0, kSet, 32, {0x01}}), B{0});
    // The refused save also leaves the setting at 0.
    EXPECT_EQ(exchangeData(line, {0, kQuery, 32, {}}), B{0});
}

TEST(SimProgram, HangupGivesANewLineBehindTheLink) {
    SimProcess sim;
    LineClient before(sim.linkPath());
    const std::string oldPort = sim.portPath();
    const std::string reply = sim.command("fault hangup");
    ASSERT_EQ(reply.rfind("OK /dev/", 0), 0u) << reply;
    // The old client gets no frame, and hungUp() tells this apart from a plain timeout.
    EXPECT_FALSE(before.receive());
    EXPECT_TRUE(before.hungUp());
    // substr(3) drops "OK ". portPath() finds the same path by reading the simulator's newest PORT
    // line.
    EXPECT_EQ(sim.portPath(), reply.substr(3));
    EXPECT_NE(sim.portPath(), oldPort);

    // The link path is unchanged, but opening it again now reaches the new line.
    LineClient after(sim.linkPath());
    EXPECT_EQ(exchangeData(after, {0, kQuery, 1, {}}), B{21});
}

TEST(SimProgram, ServesASerialDeviceAtAPacedRate) {
    // The test holds the master end of a pseudo-terminal and gives the simulator the other end as
    // its serial device.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string device = ::ptsname(master);
    LineClient line(master);
    SimProcess sim({"--device", device, "--pace-baud", "9600"});
    EXPECT_EQ(sim.portPath(), device);
    // The low byte comes first, so {138, 0} is 138 + 256 * 0 = 138.
    EXPECT_EQ(exchangeData(line, {0, kQuery, 11, {}}), (B{138, 0}));
    // A hang-up is refused on a device that was passed in.
    EXPECT_EQ(sim.command("fault hangup").rfind("ERR", 0), 0u);
}

TEST(SimProgram, ControlLinesOnStandardInput) {
    const RunResult r = runSimulator("--static --stdin", "get mcu_version\\nset gps_byte 2\\nget gps_byte\\nquit\\n");
    EXPECT_EQ(r.status, 0) << r.output;
    // The replies come in request order, one per line, and the last OK answers "quit".
    EXPECT_NE(r.output.find("\nOK 21\nOK\nOK 2\nOK\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.rfind("PORT /dev/", 0), 0u) << r.output;
}

TEST(SimProgram, LiveValuesMoveAndRaiseAlarms) {
    SimProcess sim({"--seed", "1"}, SimProcess::Values::Live);
    LineClient line(sim.linkPath());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<long> voltages;
    bool moved = false;
    // Asks until a voltage differs from the first one, for at most 20 seconds. The first round
    // compares the value with itself, so at least two are needed.
    while (!moved && std::chrono::steady_clock::now() < deadline) {
        const B v = exchangeData(line, {0, kQuery, 11, {}});
        ASSERT_EQ(v.size(), 2u);
        voltages.push_back(v[0] + 256 * v[1]);
        const B axes = exchangeData(line, {0, kQuery, 35, {50, 6}});
        ASSERT_EQ(axes.size(), 7u);
        // axes[0] is the status byte, followed by X, Y and Z with the low byte first. Bytes 5 and
        // 6 are therefore Z: 0x00, 0x01 gives 256, the value at rest.
        const int z = static_cast<int16_t>(axes[5] | axes[6] << 8);
        EXPECT_GT(z, 100) << "gravity stays on Z";
        EXPECT_LT(z, 600);
        moved = voltages.front() != voltages.back();
    }
    EXPECT_TRUE(moved);
    for (long v : voltages) {
        EXPECT_GE(v, 118);
        EXPECT_LE(v, 144);
    }

    // Skips replies and alarms for other causes. The value is tested as a bit mask, so an alarm of
    // 5 (4 + 1) would satisfy either wait below.
    auto awaitAlarm = [&](uint8_t bit) {
        while (auto r = line.receive())
            if (r->status == kDecodeOk && r->message.kind == kKindEvent && r->message.data.size() == 1 &&
                (r->message.data[0] & bit))
                return true;
        return false;
    };
    // 150 lies above the range of 118 to 144 that the live values were just held to.
    ASSERT_EQ(sim.command("set voltage_raw 150"), "OK");
    EXPECT_TRUE(awaitAlarm(1)) << "over voltage";
    ASSERT_EQ(sim.command("set temperature 90"), "OK");
    EXPECT_TRUE(awaitAlarm(4)) << "over temperature";
}

}  // namespace
}  // namespace krm5830::sim::test
