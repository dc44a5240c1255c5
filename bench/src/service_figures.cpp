// SPDX-License-Identifier: MIT
#include "service_figures.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "child_process.h"
#include "clock.h"
#include "krm5830.h"
#include "library_host.h"
#include "relay_floor.h"
#include "raw_client.h"
#include "responder.h"
#include "samples.h"
#include "series.h"

namespace bench {

namespace {

using krm5830::testing::Bytes;
using krm5830::testing::RawClient;
using namespace std::chrono_literals;

// Starts a service process on the responder's Krm line, drives it in several phases and reports
// each result beside the figures measured without it. The library client connects first and stays
// connected through the many-client, alarm and idle phases, then disconnects so that the memory
// phase sees just its own clients. The service is stopped before a bare relay takes over the same
// line and puts its socket in the service's directory. CPU cost comes from reading a process's
// running total before and after a run and dividing by the exchanges between.
constexpr int kFigure = 7;
// Catalogue queries the many-client figures rotate through, so that clients
// mostly ask different keys, as different programs do.
constexpr uint8_t kQueries[] = {1, 2, 3, 4, 10, 11, 16, 17, 18, 19, 27, 28, 32, 21, 22, 23};

std::string tempDir() {
    // mkdtemp overwrites the X's in place with the name it picked, so the pattern has to be a
    // writable buffer; the same string is then the result.
    std::string pattern = "/tmp/krm5830-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    return pattern;
}

// The service on the responder's MCU line, until destroyed.
struct Service {
    // Members are initialised in declaration order: the directory must exist before the socket
    // path is built from it, and the path before the process gets it as an argument.
    std::string dir = tempDir();
    std::string socket = dir + "/krm5830.sock";
    ChildProcess process;

    // The shell takes daemonPath as $0 and the remaining arguments as "$@", so no path needs
    // quoting. exec replaces the shell under the same pid, which is why the /proc readings below
    // describe the service and not a shell. The limit of 100 clients leaves room for the largest
    // phase, 64 clients beside the library's one.
    Service(const std::string& daemonPath, const std::string& line)
        // Its log (a line per client) would drown the figures.
        : process({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", daemonPath, "--port", line, "--socket",
                   socket, "--read-only-socket", "none", "--max-clients", "100"}) {
        // The pauses alone add up to 5 s (500 times 10 ms); waits for a greeting come on top. A
        // probe that throws runtime_error or gets any other greeting just means another try.
        for (int i = 0; i < 500; ++i) {
            try {
                RawClient probe(socket);
                if (probe.greeting(1s) == Bytes{0x7E, 1, 1, 1}) return;
            } catch (const std::runtime_error&) {
            }
            sleepUs(10'000);
        }
        throw std::runtime_error("krm5830d did not come up on " + line);
    }
    ~Service() {
        // rmdir removes only an empty directory, so the process is stopped first. In a full run
        // stop() has already been called before the relay phase, so it must tolerate a second
        // call.
        process.stop();
        rmdir(dir.c_str());
    }
    // CPU time the service's thread has run, in ns (the scheduler's own count).
    int64_t cpuNs() const {
        // The first field of schedstat is the time spent on the CPU. An unreadable file leaves 0,
        // so readings are useful only while the process lives.
        std::ifstream schedstat("/proc/" + std::to_string(process.pid()) + "/schedstat");
        long long ns = 0;
        schedstat >> ns;
        return ns;
    }
    // The kernel gives the value in kB: "VmRSS:  5120 kB" is cut after the colon, stod skips the
    // blanks and stops at the unit, and 5120 / 1024 gives 5.0. Without such a line the result is
    // 0.
    double rssMb() const {
        std::ifstream status("/proc/" + std::to_string(process.pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }
};

// Each greeting is read here, so that it is not taken for the answer to a client's first request.
std::vector<std::unique_ptr<RawClient>> openClients(const std::string& socket, size_t count) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<RawClient>(socket));
        clients.back()->greeting(1s);
    }
    return clients;
}

struct Throughput {
    double perSecond = 0;
    size_t failures = 0;
};

// Every client asks back to back on a thread of its own for `seconds`.
Throughput askAtOnce(const std::string& socket, size_t count, double seconds) {
    auto clients = openClients(socket, count);
    std::atomic<size_t> done{0}, failed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    const int64_t until = nowNs() + static_cast<int64_t>(seconds * 1e9) + 50'000'000;
    for (size_t i = 0; i < count; ++i) {
        // i is captured by value because the loop goes on changing it. Each thread uses only its
        // own client; the counters and the go flag are shared, and atomic for that reason.
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            RawClient& c = *clients[i];
            // Starting at n = i staggers the clients: client 0 begins with the first of the 16
            // queries, client 1 with the second, and client 16 wraps round to the first again.
            for (size_t n = i; nowNs() < until; ++n) {
                const uint8_t command = kQueries[n % std::size(kQueries)];
                c.send(krm5830::testing::encode(0, 2, command));
                const Bytes reply = c.nextFrame(1s);
                // A reply counts only if its third byte repeats the command asked. Failures stay
                // out of the rate and are returned separately.
                if (reply.size() >= 3 && reply[2] == command) ++done;
                else ++failed;
            }
        });
    }
    const int64_t start = nowNs() + 50'000'000;
    go = true;
    for (auto& t : threads) t.join();
    return {static_cast<double>(done) * 1e9 / static_cast<double>(nowNs() - start), failed};
}

}  // namespace

// The direct figures serve as divisors and as the amount subtracted, so they must be filled in
// from a finished direct run before this is called.
void runServiceFigures(Report& report, const std::string& daemonPath, Responder& responder,
                       const DirectBaseline& direct, int rounds, int idleSeconds) {
    if (daemonPath.empty()) {
        report.note("no service given: no krm5830d figures");
        return;
    }
    Service service(daemonPath, responder.port(Protocol::Krm));

    std::cout << "service: one library client through krm5830d..." << std::endl;
    connectLibrary(service.socket);
    std::vector<Series> one;
    one.emplace_back("service-version", timed(exchangeVersion));
    std::vector<Series*> all{&one[0]};
    const int64_t serviceCpuStart = service.cpuNs();
    runInterleaved(all, rounds);
    // Every exchange of the run, the warm-up round too, as the service's CPU covers them all.
    const double exchanges = static_cast<double>(rounds + 1) * one[0].perRound;
    // With 20 rounds of 200 there are 21 * 200 = 4200 exchanges; 126 ms of service CPU over them
    // makes 30 us each.
    const double serviceCpuUs = static_cast<double>(service.cpuNs() - serviceCpuStart) / 1000.0 / exchanges;
    one[0].measure = nullptr;
    const Samples& version = one[0].samples;
    report.value(kFigure, "service-version", "p50", version.p50(), "us");
    report.value(kFigure, "service-version", "p99", version.p99(), "us");
    report.target(kFigure, "service-version", "p50 / direct library p50", version.p50() / direct.libraryP50Us, "x",
                  Bound::AtMost, 1.3);
    report.value(kFigure, "service-version", "client CPU per exchange", version.cpuPerExchangeUs(), "us");
    report.value(kFigure, "service-version", "krm5830d CPU per exchange", serviceCpuUs, "us");
    // What sharing costs: client and service together, beyond the direct exchange.
    report.target(kFigure, "service-version", "CPU per exchange beyond direct",
                  version.cpuPerExchangeUs() + serviceCpuUs - direct.libraryCpuUs, "us", Bound::AtMost, 25.0);

    // The target compares the summed rate of all the clients with that of one direct client: if
    // that one reaches 10,000/s, the 16 or 64 together must reach 8,000/s.
    for (size_t count : {16, 64}) {
        std::cout << "service: " << count << " clients at once..." << std::endl;
        const Throughput t = askAtOnce(service.socket, count, 3.0);
        const std::string key = "service-" + std::to_string(count) + "-clients";
        report.value(kFigure, key, "exchanges per second", t.perSecond, "/s");
        report.target(kFigure, key, "rate / one direct client's", t.perSecond / direct.libraryPerSecond, "x",
                      Bound::AtLeast, 0.8);
        if (t.failures > 0) report.value(kFigure, key, "failed", static_cast<double>(t.failures), "");
    }

    std::cout << "service: alarms fanned out to 16 clients..." << std::endl;
    {
        // The library's callback is one of the 16; 15 hand-made clients are the rest.
        constexpr size_t kOthers = 15;
        constexpr int kAlarms = 200;
        auto clients = openClients(service.socket, kOthers);
        // One row per client, the last one for the library's callback; -1 marks an alarm that was
        // not seen. Each thread writes only its own row, and the rows are read after the join, so
        // no lock is needed.
        std::vector<std::vector<int64_t>> seen(kOthers + 1, std::vector<int64_t>(kAlarms, -1));
        std::vector<std::thread> threads;
        for (size_t i = 0; i < kOthers; ++i) {
            threads.emplace_back([&, i] {
                for (int a = 0; a < kAlarms; ++a) {
                    const Bytes f = clients[i]->nextFrame(2s);
                    // The first frame that is not an alarm ends this client's thread, and its
                    // remaining entries stay -1 and count as missing.
                    if (f.size() != 4 || f[1] != 4) break;
                    // The responder keeps only its latest write time, so this must be read before
                    // the next alarm goes out.
                    seen[i][a] = nowNs() - responder.alarmWrittenAt();
                }
            });
        }
        AlarmProbe probe(responder);
        for (int a = 0; a < kAlarms; ++a) {
            seen[kOthers][a] = probe.measure();
            sleepUs(1000);  // every client has it before the next one is written
        }
        for (auto& t : threads) t.join();
        Samples every, last;
        size_t missing = 0;
        // Goes through the table by alarm, not by client: arrivals after 40, 55 and 90 us all go
        // into the pooled samples, while only the 90 counts as the last client's.
        for (int a = 0; a < kAlarms; ++a) {
            int64_t latest = 0;
            for (const auto& client : seen) {
                if (client[a] < 0) {
                    ++missing;
                    continue;
                }
                every.add(client[a]);
                latest = std::max(latest, client[a]);
            }
            last.add(latest);
        }
        report.value(kFigure, "service-alarm-16", "p50 over all clients", every.p50(), "us");
        report.target(kFigure, "service-alarm-16", "p50 / direct alarm p50", every.p50() / direct.alarmP50Us, "x",
                      Bound::AtMost, 5.0);
        report.value(kFigure, "service-alarm-16", "last client's p99", last.p99(), "us");
        if (missing > 0) report.value(kFigure, "service-alarm-16", "missed", static_cast<double>(missing), "");
    }

    std::cout << "service: idle " << idleSeconds << " s, then 64 clients..." << std::endl;
    {
        // CPU time over wall time, both in ns: 5 ms of CPU in 10 s is 0.05 %, within the 0.1 %
        // bound.
        const int64_t cpuStart = service.cpuNs();
        const int64_t wallStart = nowNs();
        sleepUs(static_cast<int64_t>(idleSeconds) * 1'000'000);
        const double idle = 100.0 * static_cast<double>(service.cpuNs() - cpuStart) /
                            static_cast<double>(nowNs() - wallStart);
        report.target(kFigure, "krm5830d", "idle CPU (one client connected)", idle, "%", Bound::AtMost, 0.1);
        Disconnect();
        auto clients = openClients(service.socket, 64);
        // One exchange per client, so that memory is read after every connection has been used,
        // and while all 64 are still open.
        for (auto& c : clients) {
            c->send(krm5830::testing::encode(0, 2, 1));
            c->nextFrame(1s);
        }
        report.target(kFigure, "krm5830d", "resident memory, 64 clients", service.rssMb(), "MB", Bound::AtMost, 10.0);
    }

    // The floor under the first figures: the line given to a bare relay.
    service.process.stop();
    std::cout << "service: one library client through a bare relay..." << std::endl;
    {
        RelayFloor relay(responder.port(Protocol::Krm), service.dir + "/relay.sock");
        connectLibrary(service.dir + "/relay.sock");
        std::vector<Series> floor;
        floor.emplace_back("relay-version", timed(exchangeVersion));
        const int64_t relayCpuStart = relay.cpuNs();
        runInterleaved({&floor[0]}, rounds);
        const double relayCpuUs = static_cast<double>(relay.cpuNs() - relayCpuStart) / 1000.0 /
                                  (static_cast<double>(rounds + 1) * floor[0].perRound);
        Disconnect();
        const Samples& bare = floor[0].samples;
        report.value(kFigure, "relay-version", "p50", bare.p50(), "us");
        report.value(kFigure, "relay-version", "p50 / direct library p50", bare.p50() / direct.libraryP50Us, "x");
        report.value(kFigure, "relay-version", "relay CPU per exchange", relayCpuUs, "us");
        report.value(kFigure, "relay-version", "CPU per exchange beyond direct",
                     bare.cpuPerExchangeUs() + relayCpuUs - direct.libraryCpuUs, "us");
        // The directory has to be empty again for the rmdir in ~Service.
        unlink((service.dir + "/relay.sock").c_str());
    }
}

}  // namespace bench
