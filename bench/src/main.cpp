// SPDX-License-Identifier: MIT
// krm5830-bench: every performance figure of the kit in one run, each printed
// with its ratio and target, then written to the results directory.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "compared_library.h"
#include "floor_client.h"
#include "idle.h"
#include "krm5830.h"
#include "library_host.h"
#include "line_rate.h"
#include "report.h"
#include "responder.h"
#include "series.h"
#include "service_figures.h"
#include "utility_start.h"
#ifdef KRM5830_BENCH_MODBUS
#include "modbus_client.h"
#endif

using namespace bench;

namespace {

// Defaults stand for options left out of the command line. An empty simulator or utility path
// makes the figures that need it end in a note instead of a number.
struct Options {
    std::string results = ".";
    std::string simulator;
    std::string utility;
    std::string daemon;
    int rounds = 100;
    int idleSeconds = 10;
    int utilityRuns = 5;
    // Other builds of the library, run beside the linked one: label, path.
    std::vector<std::pair<std::string, std::string>> compared;
};

// Printed for any command line that parse() turns down, before a responder or a library exists.
const char kUsage[] =
    "usage: krm5830-bench [--results DIR] [--simulator PATH] [--utility PATH] [--daemon PATH]\n"
    "                     [--rounds N] [--idle-seconds N] [--utility-runs N]\n"
    "                     [--compare LABEL=LIBRARY]...\n";

// Options come in pairs of name and value, so a last name without a value yields nullopt, as do an
// unknown name and a bad number. For --compare, find() + 1 wraps to 0 when there is no '=' and is
// 1 when the label is empty; both fail the test > 1. "old=/tmp/a.so" gives 4 and splits into "old"
// and "/tmp/a.so". A third --compare is refused.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string value = argv[++i];
        char* end = nullptr;
        const long number = std::strtol(value.c_str(), &end, 10);
        // strtol must stop at the end of the text, so "12x" fails. An empty value also stops there
        // but yields 0, which the lower limit rejects. The upper limit keeps the later cast to int
        // in range.
        const bool isNumber = *end == '\0' && number > 0 && number < 100000;
        if (arg == "--results") o.results = value;
        else if (arg == "--simulator") o.simulator = value;
        else if (arg == "--utility") o.utility = value;
        else if (arg == "--daemon") o.daemon = value;
        else if (arg == "--rounds" && isNumber) o.rounds = static_cast<int>(number);
        else if (arg == "--idle-seconds" && isNumber) o.idleSeconds = static_cast<int>(number);
        else if (arg == "--utility-runs" && isNumber) o.utilityRuns = static_cast<int>(number);
        else if (arg == "--compare" && value.find('=') + 1 > 1 && o.compared.size() < 2)
            o.compared.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
        else return std::nullopt;
    }
    return o;
}

// Latency quantiles of the plotted series, one row per quantile.
void writeDistribution(const std::string& path, const std::vector<const Series*>& series) {
    std::ofstream out(path);
    out << "quantile";
    for (const Series* s : series) out << ',' << s->key;
    out << '\n';
    // Counting in whole thousandths keeps rounding errors from adding up. The rows run from 0.001
    // to 0.999, so the smallest and largest samples, which one outlier can stretch, stay out of
    // the plot.
    for (int permille = 1; permille <= 999; ++permille) {
        const double q = permille / 1000.0;
        out << q;
        for (const Series* s : series) out << ',' << s->samples.quantileUs(q);
        out << '\n';
    }
}

// Rate and CPU per exchange are reported only for series run back to back; with pauses between
// samples they would measure the pauses. A row for failures appears only when there were some.
void reportLatency(Report& report, int figure, const Series& s) {
    report.value(figure, s.key, "p50", s.samples.p50(), "us");
    report.value(figure, s.key, "p99", s.samples.p99(), "us");
    if (s.backToBack) {
        report.value(figure, s.key, "exchanges per second", s.samples.perSecond(), "/s");
        report.value(figure, s.key, "host CPU per exchange", s.samples.cpuPerExchangeUs(), "us");
    }
    if (s.failures > 0) report.value(figure, s.key, "failed", static_cast<double>(s.failures), "");
}

// Fills `keep` with the measured series and `plotted` with pointers into it. The caller must
// therefore keep `keep` alive and unchanged for as long as it uses `plotted`. The linked library
// is still connected on return, which the idle measurement depends on.
void runLatencyFigures(Report& report, const Options& options, Responder& responder,
                       std::vector<const Series*>& plotted, std::vector<Series>& keep) {
    // The linked library connects before any compared build is loaded, because each
    // ComparedLibrary constructor points KRM5830_PORT at its own line.
    FloorClient floor(responder.port(Protocol::Raw));
    connectLibrary(responder.port(Protocol::Krm));
    AlarmProbe alarm(responder);

    // Each compared build on a Krm line of its own, after the linked library's.
    std::vector<std::unique_ptr<ComparedLibrary>> compared;
    // The nth Krm line counts from 0 and number 0 belongs to the linked library, so compared build
    // i takes line i + 1.
    for (size_t i = 0; i < options.compared.size(); ++i)
        compared.push_back(std::make_unique<ComparedLibrary>(options.compared[i].second,
                                                             responder.port(Protocol::Krm, i + 1)));

    // Six covers floor, libmodbus, version, mixed, gsensor29 and alarm; each compared build adds
    // one. The order of the calls below matters, since later code finds the series by position:
    // floor first, libmodbus second if built, compared builds just before the alarm, alarm last.
    keep.reserve(6 + compared.size());
    keep.emplace_back("floor", timed([&] { return floor.exchange(); }));
#ifdef KRM5830_BENCH_MODBUS
    ModbusClient modbusClient(responder.port(Protocol::Modbus));
    keep.emplace_back("libmodbus", timed([&] { return modbusClient.exchange(); }));
#endif
    keep.emplace_back("library-version", timed(exchangeVersion));
    keep.emplace_back("library-mixed", timed(exchangeMixed));
    keep.emplace_back("library-gsensor29", timed(exchangeGsensor));
    for (size_t i = 0; i < compared.size(); ++i)
        keep.emplace_back("library-version-" + options.compared[i].first,
                          timed([c = compared[i].get()] { return c->exchangeVersion(); }));
    // Alarms are spaced out, so fewer of them fit in a round.
    keep.emplace_back("alarm", [&] { return alarm.measure(); }, 50, false);

    // Pointers are taken only once `keep` has its final size, so no later insertion can move the
    // series they point to.
    std::vector<Series*> all;
    for (Series& s : keep) all.push_back(&s);
    std::cout << "latency: " << options.rounds << " interleaved rounds..." << std::endl;
    runInterleaved(all, options.rounds);
    for (Series& s : keep) s.measure = nullptr;  // they capture this function's clients

    const Series& floorS = keep[0];
    // Without libmodbus, entry 1 is library-version, so the key tells the two layouts apart and
    // the version series sits at index 2 or 1.
    const Series* modbusS = keep[1].key == "libmodbus" ? &keep[1] : nullptr;
    const Series& version = keep[modbusS ? 2 : 1];
    reportLatency(report, 1, floorS);
    if (modbusS != nullptr) {
        reportLatency(report, 1, *modbusS);
        report.value(1, "libmodbus", "p50 / floor p50", modbusS->samples.p50() / floorS.samples.p50(), "x");
    } else {
        report.note("libmodbus was not found at build time: no peer figure (run bench/deps.sh)");
    }
    // Covers everything from library-version up to, but not including, the alarm. With libmodbus
    // and one compared build there are 7 entries, and the loop reports 2 to 5.
    for (size_t i = modbusS ? 2 : 1; i + 1 < keep.size(); ++i) reportLatency(report, 2, keep[i]);
    for (size_t i = 0; i < compared.size() && modbusS != nullptr; ++i) {
        // Compared builds sit directly before the alarm. With 7 entries and one build, 7 - 1 - 1 +
        // 0 gives index 5.
        const Series& c = keep[keep.size() - 1 - compared.size() + i];
        report.value(2, c.key, "p50 / libmodbus p50", c.samples.p50() / modbusS->samples.p50(), "x");
        report.value(2, c.key, "p99 / libmodbus p99", c.samples.p99() / modbusS->samples.p99(), "x");
    }
    // Targets are ratios to series measured in the same interleaved rounds, so a slower machine
    // shifts both sides and the limit keeps its meaning.
    report.target(2, "library-version", "p50 / floor p50", version.samples.p50() / floorS.samples.p50(), "x",
                  Bound::AtMost, 1.3);
    if (modbusS != nullptr) {
        report.target(2, "library-version", "p50 / libmodbus p50",
                      version.samples.p50() / modbusS->samples.p50(), "x", Bound::Below, 1.0);
        report.target(2, "library-version", "p99 / libmodbus p99",
                      version.samples.p99() / modbusS->samples.p99(), "x", Bound::Below, 1.0);
    }
    const Series& alarmS = keep.back();
    reportLatency(report, 4, alarmS);
    report.target(4, "alarm", "p50 / floor p50", alarmS.samples.p50() / floorS.samples.p50(), "x",
                  Bound::AtMost, 3.0);

    // These become the columns of the distribution file, in this order. The mixed, G-sensor and
    // compared series appear only in the report.
    plotted = {&floorS};
    if (modbusS != nullptr) plotted.push_back(modbusS);
    plotted.push_back(&version);
    plotted.push_back(&alarmS);
}

// Picks the series by key, so it does not depend on whether libmodbus shifted their positions. The
// result is the direct-connection reference handed to the service figures.
DirectBaseline directBaseline(const std::vector<Series>& series) {
    DirectBaseline direct;
    for (const Series& s : series) {
        if (s.key == "library-version") {
            direct.libraryP50Us = s.samples.p50();
            direct.libraryPerSecond = s.samples.perSecond();
            direct.libraryCpuUs = s.samples.cpuPerExchangeUs();
        }
        if (s.key == "alarm") direct.alarmP50Us = s.samples.p50();
    }
    return direct;
}

// Expects the linked library to be connected already and measures it in that state. `port` must be
// the line it used, which the Disconnect rounds then reuse.
void runIdleFigures(Report& report, const Options& options, const std::string& port) {
    std::cout << "idle: " << options.idleSeconds << " s connected, no requests..." << std::endl;
    const IdleCost idle = measureIdle(options.idleSeconds);
    report.target(3, "library", "idle CPU", idle.cpuPercent, "%", Bound::AtMost, 0.1);
    report.value(3, "library", "idle wake-ups", idle.wakeupsPerSecond, "/s");
    // Ends the connection held since the latency figures, because measureDisconnect() makes a
    // fresh Connect for each of its rounds.
    Disconnect();
    const Samples disconnect = measureDisconnect(port, 50);
    report.value(3, "library", "Disconnect p50", disconnect.p50() / 1000.0, "ms");
    // Quantile 1.0 is the slowest of the 50 rounds, so a single slow Disconnect misses the target.
    // Samples are in microseconds, hence the division for milliseconds.
    report.target(3, "library", "Disconnect max", disconnect.quantileUs(1.0) / 1000.0, "ms", Bound::AtMost, 5.0);
}

void runLineRate(Report& report, const Options& options) {
    if (options.simulator.empty()) {
        report.note("no simulator given: no paced-line figure");
        return;
    }
    std::cout << "paced line: simulator at 115200 baud..." << std::endl;
    // Five rounds with batches of one second each, and both the floor and the library run over the
    // same simulator line.
    const LineRate line = measureLineRate(options.simulator, 5, 1.0);
    report.value(5, "wire", "exchanges per second", line.wirePerSecond, "/s");
    report.value(5, "floor", "exchanges per second", line.floor.perSecond(), "/s");
    report.value(5, "floor", "share of wire rate", 100.0 * line.floor.perSecond() / line.wirePerSecond, "%");
    report.value(5, "library-version", "exchanges per second", line.library.perSecond(), "/s");
    report.value(5, "library-version", "p50", line.library.p50(), "us");
    // At 86.8 us a byte, a 7-byte reply would take 607.6 us, or about 1646 exchanges a second; the
    // library would then need about 1564 to reach 95 %.
    report.target(5, "library-version", "share of wire rate", 100.0 * line.library.perSecond() / line.wirePerSecond,
                  "%", Bound::AtLeast, 95.0);
    if (line.failures > 0) report.value(5, "paced", "failed", static_cast<double>(line.failures), "");
    report.note("paced line: the simulator paces its replies (" + std::to_string(line.replyBytes) +
                " bytes at 86.8 us a byte); the request crosses the pseudo-terminal unpaced, so the wire's "
                "rate is one reply's wire time per exchange");
}

// Needs the simulator as well as the utility, since the utility is started against it. A failed
// measurement becomes a note and leaves the other figures standing.
void runUtilityStart(Report& report, const Options& options) {
    if (options.utility.empty() || options.simulator.empty()) {
        report.note("no utility or simulator given: no utility start-up figure");
        return;
    }
    std::cout << "utility start: " << options.utilityRuns << " runs against the simulator..." << std::endl;
    const UtilityStart start = measureUtilityStart(options.utility, options.simulator, options.utilityRuns);
    if (!start.error.empty()) {
        report.note("utility start-up: " + start.error);
        return;
    }
    report.value(6, "utility", "start to System 1 reads done", start.total.p50() / 1000.0, "ms");
    report.value(6, "utility", "inherent stage gaps", start.inheritedMs, "ms");
    // Only the time beyond the inherent gaps is judged: a start of 900 ms with 800 ms of gaps
    // counts as 100 ms and holds.
    report.target(6, "utility", "added to inherent", start.total.p50() / 1000.0 - start.inheritedMs, "ms",
                  Bound::AtMost, 150.0);
}

}  // namespace

// Returns 2 for a bad command line and 1 when a step throws or the report cannot be written. A
// missed target shows only in the report; the exit status stays 0.
int main(int argc, char** argv) {
    const std::optional<Options> parsed = parse(argc, argv);
    if (!parsed) {
        std::cerr << kUsage;
        return 2;
    }
    const Options& options = *parsed;
    try {
        // The responder forks: before the library starts its thread.
        std::vector<Protocol> lines{Protocol::Raw, Protocol::Krm};
#ifdef KRM5830_BENCH_MODBUS
        lines.push_back(Protocol::Modbus);
#endif
        // Compared builds add their Krm lines after the linked library's, which keeps that one
        // first. The responder sends alarms to the first Krm line only, so this order also decides
        // who receives them.
        lines.insert(lines.end(), options.compared.size(), Protocol::Krm);
        Responder responder(lines);
        Report report;
        // Declared out here because `plotted` points into it until the distribution is written,
        // and directBaseline() reads it after the latency run.
        std::vector<Series> series;
        std::vector<const Series*> plotted;
        runLatencyFigures(report, options, responder, plotted, series);
        // Must follow the latency figures directly: it needs their open connection and closes it.
        runIdleFigures(report, options, responder.port(Protocol::Krm));
        runServiceFigures(report, options.daemon, responder, directBaseline(series), options.rounds,
                          options.idleSeconds);
        runLineRate(report, options);
        runUtilityStart(report, options);

        // Results are written only after every figure is done, so an exception in a measurement
        // leaves earlier result files untouched. An existing directory makes mkdir fail, which
        // does no harm here.
        mkdir(options.results.c_str(), 0755);
        writeDistribution(options.results + "/latency-distribution.csv", plotted);
        if (!report.writeCsv(options.results + "/latest.csv") ||
            !report.writeMarkdown(options.results + "/latest.md")) {
            std::cerr << "krm5830-bench: cannot write the results to " << options.results << '\n';
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "krm5830-bench: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
