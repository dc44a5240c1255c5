// SPDX-License-Identifier: MIT
#include "broker.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace krm5830mqtt::testing {

using namespace std::chrono_literals;

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, which is why the pattern is a modifiable string;
    // afterwards it holds the real directory name.
    std::string pattern = (std::filesystem::temp_directory_path() / "krm5830-mqtt-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failure through it instead of throwing a filesystem
    // error, which would end the program if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // A failed open also leaves the stream in a failed state, so this one check covers it too.
    if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// Binds a socket to port 0 so that the kernel picks an unused port, reads the choice back with
// getsockname, and closes the socket so the broker can bind that port itself.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(a.sin_port);
}

// Tells whether something listens on the port by making a real connection and dropping it at once;
// start() polls it.
bool accepting(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// The port is chosen once and written to the configuration, so a stop() and start() come back at
// the same url(). `listenerLines` and `brokerLines` are pasted in verbatim: the former must end in
// a newline, or "allow_anonymous true" would run into its last line.
Broker::Broker(std::string listenerLines, std::vector<std::string> clientArgs, std::string brokerLines)
    : port_(freePort()), tls_(!listenerLines.empty()), clientArgs_(std::move(clientArgs)) {
    // As root the broker would drop to the mosquitto user and lose its directory.
    writeFile(dir_.file("mosquitto.conf"),
              "listener " + std::to_string(port_) + " 127.0.0.1\n" + listenerLines + "allow_anonymous true\n" +
                  "persistence true\npersistence_location " + dir_.path() + "/\n" +
                  (::geteuid() == 0 ? "user root\n" : "") + "log_dest stderr\n" + brokerLines);
    start();
}

Broker::~Broker() { stop(); }

void Broker::start() {
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_.file("mosquitto.conf")});
    const auto deadline = std::chrono::steady_clock::now() + krm5830ctl::testing::kBound;
    while (!accepting(port_)) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the broker did not start");
        std::this_thread::sleep_for(20ms);
    }
}

// Waits for the process to end, so that a following start() finds the port and the persistence
// files released. Clearing `process_` makes a second call harmless, as when the destructor runs
// after an explicit stop().
void Broker::stop() {
    if (!process_) return;
    process_->signal(SIGTERM);
    process_->wait();
    process_.reset();
}

// Only sends the signal: it returns without waiting for the broker to act on it, and does nothing
// while the broker is stopped.
void Broker::reload() {
    if (process_) process_->signal(SIGHUP);
}

std::vector<std::string> Broker::clientArgv(const char* program) const {
    std::vector<std::string> argv = {program, "-p", std::to_string(port_), "-h", "127.0.0.1", "-q", "1"};
    argv.insert(argv.end(), clientArgs_.begin(), clientArgs_.end());
    return argv;
}

void publish(const Broker& broker, const std::string& topic, const std::string& payload, bool retain) {
    std::vector<std::string> argv = broker.clientArgv("/usr/bin/mosquitto_pub");
    argv.insert(argv.end(), {"-t", topic});
    // A command line holds no NUL byte and no megabytes: those go through a file.
    const std::string file = broker.dir().file("payload");
    // A payload of 65536 bytes without a NUL still goes on the command line; one of 65537 goes
    // through the file.
    if (payload.find('\0') != std::string::npos || payload.size() > 65536) {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before mosquitto_pub opens it.
        std::ofstream(file, std::ios::binary) << payload;
        argv.insert(argv.end(), {"-f", file});
    } else {
        argv.insert(argv.end(), {"-m", payload});
    }
    if (retain) argv.push_back("-r");
    const auto r = krm5830ctl::testing::runProgram(argv);
    if (r.status != 0) throw std::runtime_error("mosquitto_pub failed: " + r.err);
}

namespace {

// Process id and counter keep probes apart between subscribers and between test processes: the
// first call in process 4711 gives "test-probe/4711-1".
std::string probeTopic() {
    static int count = 0;
    return "test-probe/" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

std::vector<std::string> subArgv(const Broker& broker, const std::string& topic, const std::string& id,
                                 const std::string& probe, const std::string& format,
                                 const std::vector<std::string>& extraArgs) {
    std::vector<std::string> argv = broker.clientArgv("/usr/bin/mosquitto_sub");
    // Both topics belong to one client, so a probe coming back shows that this very process is
    // receiving.
    argv.insert(argv.end(), {"-t", topic, "-t", probe, "-F", format});
    if (!id.empty()) argv.insert(argv.end(), {"-c", "-i", id});
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return argv;
}

}  // namespace

Subscriber::Subscriber(const Broker& broker, const std::string& topic, const std::string& id, const std::string& format,
                       const std::vector<std::string>& extraArgs)
    : probe_(probeTopic()), process_(subArgv(broker, topic, id, probe_, format, extraArgs)) {
    // Returns once the subscription is in place: a message to the probe topic comes back.
    const auto deadline = std::chrono::steady_clock::now() + krm5830ctl::testing::kBound;
    while (std::chrono::steady_clock::now() < deadline) {
        // Published anew each round, because a probe sent before the subscription exists is lost.
        // Several may therefore arrive later, and next() skips them.
        publish(broker, probe_, "probe");
        for (auto line = process_.readLine(200ms); line; line = process_.readLine(200ms)) {
            // The default format gives "0 test-probe/4711-1 probe". Another format must also keep
            // a space on each side of the topic, or the probe goes unrecognised and the
            // constructor throws.
            if (line->find(" " + probe_ + " ") != std::string::npos) return;
            // Retained messages, or those queued for a persistent session, can come ahead of the
            // probe; next() hands them out first, in order.
            early_.push_back(*line);
        }
    }
    throw std::runtime_error("mosquitto_sub did not subscribe");
}

std::string Subscriber::next(std::chrono::milliseconds bound) {
    if (!early_.empty()) {
        std::string line = early_.front();
        early_.pop_front();
        return line;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The deadline is fixed, so skipped probes do not lengthen the wait; once it has passed,
        // the negative remainder is raised to zero.
        const auto line = process_.readLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line) return "";
        if (line->find(" " + probe_ + " ") == std::string::npos) return *line;
    }
}

}  // namespace krm5830mqtt::testing
