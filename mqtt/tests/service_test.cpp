// SPDX-License-Identifier: MIT
// The bridge as a systemd service: SIGHUP reads the configuration again,
// the loop feeds the watchdog, and reconnects after a broker restart are spread.
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "bridge_fixture.h"

namespace krm5830mqtt::testing {
namespace {

using namespace std::chrono_literals;

// The socket systemd gives a Type=notify service: what the bridge tells it.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + path);
    }
    ~NotifySocket() { ::close(fd_); }
    const std::string& path() const { return path_; }

    // Until a message holding `line` came, within the bound; false when none did.
    bool waitFor(const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + krm5830ctl::testing::kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            const std::string message(buffer, static_cast<size_t>(n));
            if (("\n" + message + "\n").find("\n" + line + "\n") != std::string::npos) return true;
        }
        return false;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// The result of one command on set/gps.
Json gpsResult(Broker& broker, Subscriber& results, const std::string& payload) {
    publish(broker, kPrefix + "/set/gps", payload);
    const std::string line = results.next();
    return line.empty() ? Json::object() : Json::parse(BridgeTest::payloadOf(line));
}

// SIGHUP: a sound file is taken up (here read-only is lifted, which takes a
// new connection); a bad one leaves the running settings and says why. The
// bridge runs on through both, and systemd hears of each reload.
TEST_F(BridgeTest, SighupReloadsASoundConfigurationAndKeepsTheRunningOneOnAnError) {
    TempDir dir;
    NotifySocket notify(dir.file("notify"));
    bridgeOptions.env["NOTIFY_SOCKET"] = notify.path();
    const std::string config = dir.file("mqtt.conf");
    writeFile(config, "read-only = true\n");
    startBridge({"--config", config});
    ASSERT_TRUE(notify.waitFor("READY=1"));
    Subscriber results(*broker, kPrefix + "/set/+/result");
    EXPECT_EQ(gpsResult(*broker, results, "on")["ok"], false) << "read-only";

    writeFile(config, "read-only = false\n");
    bridge->signal(SIGHUP);
    EXPECT_TRUE(notify.waitFor("RELOADING=1"));
    EXPECT_TRUE(notify.waitFor("READY=1"));
    Json result = Json::object();
    const auto deadline = std::chrono::steady_clock::now() + krm5830ctl::testing::kBound;
    while (std::chrono::steady_clock::now() < deadline && result.value("ok", false) != true) {
        result = gpsResult(*broker, results, "on");
        if (result.value("ok", false) != true) std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(result["ok"], true) << "commands carried out after the reload: " << result;
    EXPECT_EQ(simValue("gps_byte"), 1);

    writeFile(config, "read-only = false\nqueue-limit = lots\n");
    bridge->signal(SIGHUP);
    EXPECT_TRUE(notify.waitFor("READY=1"));
    EXPECT_EQ(gpsResult(*broker, results, "off")["ok"], true) << "the running configuration stays";
    EXPECT_EQ(simValue("gps_byte"), 0);

    const std::string log = stopBridge();
    EXPECT_NE(log.find("reload refused, the running configuration stays: " + config + ":2: queue-limit"),
              std::string::npos)
        << log;
}

// systemd restarts a service whose loop stops telling it that it is alive.
TEST_F(BridgeTest, TheLoopFeedsSystemdsWatchdog) {
    TempDir dir;
    NotifySocket notify(dir.file("notify"));
    bridgeOptions.env["NOTIFY_SOCKET"] = notify.path();
    bridgeOptions.env["WATCHDOG_USEC"] = "600000";
    startBridge();
    for (int beat = 0; beat < 3; ++beat) ASSERT_TRUE(notify.waitFor("WATCHDOG=1")) << "beat " << beat;
    // Also while the broker is away, when the loop has the least to do.
    broker->stop();
    for (int beat = 0; beat < 3; ++beat) ASSERT_TRUE(notify.waitFor("WATCHDOG=1")) << "beat " << beat << " without a broker";
}

// A broker restart drops a fleet's lasting connections at once: the bridges'
// next attempts are spread, not all within the same second.
TEST_F(BridgeTest, AttemptsAfterALastingConnectionAreSpread) {
    constexpr int kBridges = 5;
    std::vector<std::unique_ptr<krm5830::testing::SimProcess>> boards;
    std::vector<std::unique_ptr<TempDir>> states;
    std::vector<std::unique_ptr<ChildProcess>> bridges;
    Subscriber availability(*broker, "krm5830/+/availability");
    for (int i = 0; i < kBridges; ++i) {
        boards.push_back(std::make_unique<krm5830::testing::SimProcess>());
        states.push_back(std::make_unique<TempDir>());
        bridges.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
            KRM5830_MQTT_PATH, "--config", "/dev/null", "--port", boards.back()->linkPath(), "--broker", broker->url(),
            "--device-id", "bus" + std::to_string(i), "--state-dir", states.back()->path(), "--keepalive", "5",
            "--reconnect-max", "60"}));
    }
    int online = 0;
    for (std::string line; online < kBridges && !(line = availability.next()).empty();) online += payloadOf(line) == "online";
    ASSERT_EQ(online, kBridges);
    // Two keep-alive periods make a connection a lasting one.
    std::this_thread::sleep_for(11s);
    broker->stop();
    std::this_thread::sleep_for(300ms);
    std::vector<double> waits;
    for (auto& b : bridges) {
        b->signal(SIGTERM);
        const std::string log = b->wait().err;
        const std::string marker = "next attempt in ";
        const size_t at = log.find(marker);
        ASSERT_NE(at, std::string::npos) << log;
        waits.push_back(std::stod(log.substr(at + marker.size())));
    }
    const auto [shortest, longest] = std::minmax_element(waits.begin(), waits.end());
    EXPECT_GT(*longest - *shortest, 1.0) << ::testing::PrintToString(waits);
    EXPECT_LE(*longest, 8.0) << ::testing::PrintToString(waits);
}

}  // namespace
}  // namespace krm5830mqtt::testing
