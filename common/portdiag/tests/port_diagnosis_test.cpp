// SPDX-License-Identifier: MIT
// The diagnosis against real files, a real pseudo-terminal held by another
// process, and real Unix sockets standing in for krm5830d.
#include "port_diagnosis.h"
#include "port_holders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test sets up a real failure under a fresh temporary directory and checks the errno, path or
// text that the diagnosis gives for it. The fixture hands out paths, sockets and greeter threads,
// and keeps the listening descriptors open in fds_ until TearDown. A test that starts greeters
// must call stopGreeters before it ends: TearDown joins no thread, and destroying a joinable
// std::thread terminates the program. The pseudo-terminal test needs no fixture; it polls until a
// forked child is seen holding the line.
class PortDiagnosis : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char name[] = "/tmp/krm5830-portdiag-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        for (int fd : fds_) ::close(fd);
        fs::remove_all(dir_);
    }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    // A Unix socket file at `name`; listening or merely bound (refusing).
    std::string socketAt(const char* name, bool listening) {
        const std::string file = path(name);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the field holds leaves the zeroed last byte as terminator.
        std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // A socket that is bound but not listening refuses connections. One that listens without
        // anybody accepting still lets connect succeed, as the kernel queues the connection: that
        // is the silent service.
        if (listening) {
            EXPECT_EQ(::listen(fd, 1), 0);
        }
        fds_.push_back(fd);
        return file;
    }

    // A listening socket at `name` that greets each newcomer with `greeting`
    // as krm5830d does, from a thread of its own, for the test's lifetime.
    std::string greeterAt(const char* name, std::vector<uint8_t> greeting) {
        const std::string file = socketAt(name, true);
        // socketAt has just appended its descriptor, so the last one is this greeter's.
        const int listener = fds_.back();
        // Captured by value: the thread outlives this call, and fds_ may reallocate as more
        // sockets are added.
        greeters_.emplace_back([listener, greeting] {
            for (;;) {
                const int fd = ::accept(listener, nullptr, nullptr);
                if (fd < 0) return;
                (void)::send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                ::close(fd);
            }
        });
        return file;
    }
    void stopGreeters() {
        // Shutting the listener down makes the blocked accept fail, which ends the thread's loop;
        // joining first would wait forever. The descriptors stay open for TearDown to close.
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
        for (auto& t : greeters_) t.join();
        greeters_.clear();
    }

    fs::path dir_;
    std::vector<int> fds_;
    std::vector<std::thread> greeters_;
};

// krm5830d's frames: the version notice, then the line state.
const std::vector<uint8_t> kVersion = {0xF1, 0x7E, 0x01, 0x04, 0x02, 0x00, 0xF2};
std::vector<uint8_t> greeting(uint8_t state) {
    std::vector<uint8_t> bytes = kVersion;
    // The cast makes the list all int, since a braced list in a range for needs a single element
    // type.
    for (uint8_t b : {0xF1, 0x7E, 0x01, 0x01, static_cast<int>(state), 0x00, 0xF2}) bytes.push_back(b);
    return bytes;
}

TEST_F(PortDiagnosis, GivesTheCauseAsAnErrnoAndThePathItIsAbout) {
    std::ofstream(path("plain-file")) << "not a tty";
    const struct {
        std::vector<std::string> ports;
        int error;
        std::string path;
    } cases[] = {
        {{path("ttyABSENT")}, ENOENT, path("ttyABSENT")},
        {{path("ttyABSENT"), path("plain-file")}, ENOTTY, path("plain-file")},
        {{socketAt("refusing.sock", false)}, ECONNREFUSED, path("refusing.sock")},
        {{greeterAt("lineless.sock", greeting(0))}, ENOLINK, path("lineless.sock")},
        {{greeterAt("full.sock", greeting(2))}, EUSERS, path("full.sock")},
        {{socketAt("silent.sock", true)}, ETIMEDOUT, path("silent.sock")},
    };
    // The table above was built in full, so every socket and greeter is already up when the first
    // case runs.
    for (const auto& c : cases) {
        const portdiag::PortDiagnosis found = portdiag::diagnosePortFailure(c.ports);
        EXPECT_EQ(found.error, c.error) << found.message;
        EXPECT_EQ(found.path, c.path) << found.message;
        // This call is given only the ports, so a greeter has to serve more than one connection.
        EXPECT_EQ(found.message, portdiag::explainPortFailure(c.ports));
    }
    stopGreeters();
}

TEST_F(PortDiagnosis, NamesTheCauseAndTheFix) {
    std::ofstream(path("plain-file")) << "not a tty";
    struct Case {
        std::string port;
        // Pieces of text that must all appear in the message, in any order.
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {path("ttyABSENT"), {path("ttyABSENT") + " does not exist", "KRM5830_PORT"}},
        {path("plain-file"), {path("plain-file") + " is not a serial device", "--port PATH"}},
        {socketAt("refusing.sock", false), {"krm5830d is not running", "systemctl start krm5830d"}},
        {greeterAt("lineless.sock", greeting(0)), {"krm5830d is running but has no line to the MCU", "journalctl"}},
        // A stopped service still takes connections: it is not answering, which is not "no line".
        {socketAt("stopped.sock", true), {"krm5830d is not answering", "stopped or hung"}},
        {greeterAt("krm5830.sock", greeting(2)), {"the service is full", "--max-clients"}},
        {greeterAt("krm5830-ro.sock", greeting(2)), {"the service is full", "--max-read-only-clients"}},
    };
    for (const Case& c : cases) {
        const std::string text = portdiag::explainPortFailure({c.port});
        // rfind from position 0 can match only at the very start, so this checks the prefix.
        EXPECT_EQ(text.rfind("cannot open the MCU's port: ", 0), 0u) << text;
        for (const std::string& part : c.expected) EXPECT_NE(text.find(part), std::string::npos) << text;
        // Holds in both directions: the lineless service must be described with "no line", and no
        // other case may be.
        EXPECT_EQ(text.find("no line") != std::string::npos, c.port == path("lineless.sock")) << text;
    }
    stopGreeters();
}

TEST_F(PortDiagnosis, FirstPresentCandidateCountsAndAbsentOnesAreListed) {
    std::ofstream(path("plain-file")) << "x";
    EXPECT_NE(portdiag::explainPortFailure({path("a"), path("plain-file")}).find("is not a serial device"),
              std::string::npos);
    const std::string none = portdiag::explainPortFailure({path("a"), path("b")});
    EXPECT_NE(none.find("none of " + path("a") + ", " + path("b") + " exists"), std::string::npos) << none;
}

TEST_F(PortDiagnosis, ConnectFailureLooksAtTheNamedPort) {
    const std::string absent = path("ttyNAMED");
    ::setenv("KRM5830_PORT", absent.c_str(), 1);
    // The call takes no argument; the port comes from the environment variable, which is removed
    // again before the check so that later tests do not inherit it.
    const std::string text = portdiag::explainConnectFailure();
    ::unsetenv("KRM5830_PORT");
    EXPECT_NE(text.find(absent + " does not exist"), std::string::npos) << text;
}

// A child that opens and locks the line, then becomes `sleep`, as a program
// holding the MCU's port would.
class Holder {
public:
    // Returns without waiting for the child, so the line may not be open or locked yet; callers
    // have to poll.
    explicit Holder(const std::string& line) {
        pid_ = ::fork();
        if (pid_ == 0) {
            // Without O_CLOEXEC the descriptor, and the lock with it, survives the exec into
            // sleep. O_NOCTTY keeps the line from becoming the child's controlling terminal.
            const int fd = ::open(line.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(1);
        }
    }
    ~Holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// Tries the condition every 10 ms for about 10 s. It is tested before the clock is, so it runs at
// least once.
bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(PortHolders, BusyLineNamesTheProgramHoldingIt) {
    // Close-on-exec keeps the master out of the child's sleep, which should hold only the line
    // itself.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string line = ::ptsname(master);

    EXPECT_TRUE(portdiag::findHolders(line).empty());
    {
        Holder holder(line);
        // Between fork and exec the child still bears this program's name. Seeing "sleep" proves
        // that the exec is done, and with it the open and the lock that come before it.
        ASSERT_TRUE(waitFor([&] {
            const auto holders = portdiag::findHolders(line);
            return !holders.empty() && holders.front().name == "sleep";
        }));
        const std::string text = portdiag::explainPortFailure({line});
        EXPECT_NE(text.find(line + " is in use by another program: sleep (pid " + std::to_string(holder.pid()) + ")"),
                  std::string::npos)
            << text;
    }
    ::close(master);
}

}  // namespace
