// SPDX-License-Identifier: MIT
// Soak: drives the library's exports against the MCU simulator with faults
// injected at a set rate per call (the simulator's own faults, a flipped bit on
// the line through LineProxy, the line hanging up), and checks what a caller
// relies on: every success carries the device's true values, no call outlives
// the reply wait plus the write time, no thread or descriptor is left behind.
//
//   krm5830_soak [--calls N] [--rate PERCENT] [--seed S] [--report FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "catalogue.h"
#include "krm5830.h"
#include "line_proxy.h"
#include "process_census.h"
#include "sim_process.h"

using namespace krm5830;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    long calls = 100000;
    // Applies to each fault kind, not to all together: at 1.0 the nine kinds claim about 9 % of
    // the calls.
    double ratePercent = 1.0;
    uint32_t seed = 5830;
    std::string report;
};

// Reads strict name and value pairs. An unknown name, or a name with no value after it, makes it
// return false, and main() then prints the usage.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        char* end = nullptr;
        if (arg == "--calls") o.calls = std::strtol(value, &end, 10);
        else if (arg == "--rate") o.ratePercent = std::strtod(value, &end);
        else if (arg == "--seed") o.seed = static_cast<uint32_t>(std::strtoul(value, &end, 10));
        else if (arg == "--report") { o.report = value; continue; }
        else return false;
        // `end == value` means no number was read, and a leftover character means trailing text,
        // so "10x" is refused. A report name skips this check through `continue`.
        if (end == value || *end != '\0') return false;
    }
    // The upper limit is 10 % per kind. The nine kinds then cover 90 of the 100 points
    // chooseFault() draws from, which leaves at least a tenth of the calls without a fault.
    return o.calls > 0 && o.ratePercent >= 0 && o.ratePercent * 10 <= 100;
}

// One fault per faulted call; every kind at the same rate.
enum class Fault { None, NoReply, BadCount, BadCrc, Noise, Delay, Ack, Duplicate, Corrupt, Hangup };
// The position here is the slice number in chooseFault(). None is left out because it is whatever
// the slices do not cover.
constexpr Fault kFaults[] = {Fault::NoReply, Fault::BadCount,  Fault::BadCrc,  Fault::Noise, Fault::Delay,
                             Fault::Ack,     Fault::Duplicate, Fault::Corrupt, Fault::Hangup};

const char* name(Fault f) {
    switch (f) {
        case Fault::None: return "none";
        case Fault::NoReply: return "noreply";
        case Fault::BadCount: return "badcount";
        case Fault::BadCrc: return "badcrc";
        case Fault::Noise: return "noise";
        case Fault::Delay: return "delay";
        case Fault::Ack: return "ack";
        case Fault::Duplicate: return "duplicate";
        case Fault::Corrupt: return "corrupt";
        case Fault::Hangup: return "hangup";
    }
    return "?";
}

// A reply sent later than this is late for the 1000 ms wait.
constexpr int kMinLateMs = 1050, kMaxLateMs = 1500;
// The 1000 ms reply wait plus the 1500 ms write bound.
constexpr long kCallBoundMs = 2500;

// One per fault kind, None included. `results` counts the calls by returned code.
struct Tally {
    long calls = 0;
    std::map<int, long> results;
    long unexpected = 0;  // a result other than the fault explains
    long longestMs = 0;
};

class Soak {
public:
    // The environment variable names the proxy's link, not the simulator's, so that the library's
    // traffic passes through the proxy. It is set here, ahead of the Connect() in run().
    explicit Soak(const Options& options)
        : options_(options), rng_(options.seed),
          proxy_(sim_.linkPath(), sim_.linkPath() + "-host", options.seed) {
        ::setenv("KRM5830_PORT", proxy_.hostLink().c_str(), 1);
    }

    // Returns 0 for a pass, 1 for a failed check and 2 when the first Connect() fails.
    int run() {
        if (Connect() != KRM5830_OK) {
            std::cerr << "soak: Connect failed on " << proxy_.hostLink() << "\n";
            return 2;
        }
        // Open what is opened lazily (the control connection) before counting.
        (void)sim_.command("fault clear");
        // Taken while connected, so the link's own threads and descriptors are part of the
        // baseline. The closing census is taken before Disconnect() for the same reason.
        const auto before = testing::ProcessCensus::take();
        fdsBefore_ = testing::ProcessCensus::descriptorTargets();
        const auto start = Clock::now();

        for (long i = 0; i < options_.calls; ++i) {
            step();
            if ((i + 1) % 10000 == 0)
                std::cerr << "soak: " << (i + 1) << " calls, " << wrong_ << " wrong\n";
        }
        (void)sim_.command("fault clear");
        // A late reply may still be under way; let it land before counting.
        std::this_thread::sleep_for(std::chrono::milliseconds(kMaxLateMs + 200));
        const auto after = testing::ProcessCensus::take();
        Disconnect();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        return report(before, after, seconds);
    }

private:
    // Cuts 0..100 into slices as wide as the rate, one per kind. At a rate of 1, a draw of 3.4
    // gives index 3, Noise, while 9.2 gives index 9, past the table, so None. An Ack drawn for a
    // query also becomes None, so queries meet slightly fewer faults than sets.
    Fault chooseFault(bool isSet) {
        const double r = std::uniform_real_distribution<double>(0, 100)(rng_);
        const size_t index = static_cast<size_t>(r / options_.ratePercent);
        if (options_.ratePercent == 0 || index >= std::size(kFaults)) return Fault::None;
        const Fault f = kFaults[index];
        return f == Fault::Ack && !isSet ? Fault::None : f;  // only a set is acknowledged
    }

    // Arms the fault; returns the results it allows.
    std::vector<int> arm(Fault f) {
        // A refused command throws and ends the run through main(): if the fault were not armed,
        // the allowed results would describe something that never happened.
        auto control = [&](const std::string& line) {
            const std::string reply = sim_.command(line);
            if (reply.rfind("OK", 0) != 0) throw std::runtime_error("simulator refused '" + line + "': " + reply);
        };
        auto within = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); };
        switch (f) {
            case Fault::None: return {KRM5830_OK};
            case Fault::NoReply: control("fault noreply 1"); return {KRM5830_E_TIMEOUT};
            case Fault::BadCount: control("fault badcount 1"); return {KRM5830_BAD_REPLY};
            case Fault::BadCrc: control("fault badcrc 1"); return {KRM5830_E_TIMEOUT};
            case Fault::Noise: control("fault noise 1"); return {KRM5830_OK};
            case Fault::Duplicate: control("fault duplicate 1"); return {KRM5830_OK};
            case Fault::Delay:
                control("fault delay " + std::to_string(within(kMinLateMs, kMaxLateMs)) + " 1");
                return {KRM5830_E_TIMEOUT};
            case Fault::Ack: {
                // Draws one of 255 values and shifts those from 1 up by one: 0 stays 0, 1 becomes
                // 2 and 254 becomes 255. Each byte value except 1 is thus equally likely, and the
                // call is expected to return that same value.
                int ack = within(0, 254);
                if (ack >= 1) ++ack;  // anything but 1
                control("fault ack " + std::to_string(ack) + " 1");
                return {ack};
            }
            case Fault::Corrupt:
                // This fault is armed in the proxy, not in the simulator. The range 0..1 picks
                // either direction with equal chance.
                proxy_.corruptNext(within(0, 1) ? soak::LineProxy::Direction::ToDevice
                                                : soak::LineProxy::Direction::ToHost);
                return {KRM5830_E_TIMEOUT};
            case Fault::Hangup:
                control("fault hangup");
                // The line is swapped before the operation runs, so the library makes its call on
                // an end that has already hung up. Either of the two codes below is accepted.
                proxy_.followHangup();
                return {KRM5830_E_WRITE, KRM5830_E_TIMEOUT};
        }
        return {};
    }

    // The returned functions copy `number`, which holds only a pointer to this object, so they
    // stay valid after this returns but not beyond the Soak. A reply of "OK 42" yields 42; one
    // without a leading "OK " throws.
    soak::Truth truth() {
        auto number = [&](const std::string& line) {
            const std::string reply = sim_.command(line);
            if (reply.rfind("OK ", 0) != 0) throw std::runtime_error("simulator: '" + line + "': " + reply);
            return std::stol(reply.substr(3));
        };
        return {[=](const std::string& field) { return number("get " + field); },
                [=](int reg) { return number("get gsensor " + std::to_string(reg)); }};
    }

    // Runs one random operation: chooses and arms a fault, times the call, checks the result and
    // any values, then restores a usable link with no fault armed in the simulator.
    void step() {
        const auto& ops = soak::operations();
        const soak::Operation& op = ops[std::uniform_int_distribution<size_t>(0, ops.size() - 1)(rng_)];
        const Fault fault = chooseFault(op.isSet);
        const std::vector<int> allowed = arm(fault);

        const auto t0 = Clock::now();
        // The operation draws its arguments from the same generator as the faults, so the seed
        // fixes the sequence of choices. Only this call is timed, not the arming before it.
        const soak::Call call = op.run(rng_);
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();

        Tally& t = tally_[fault];
        ++t.calls;
        ++t.results[call.result];
        t.longestMs = std::max(t.longestMs, ms);
        if (ms > kCallBoundMs) ++overlong_;
        // An unexpected result is counted and noted but has no part in the pass verdict in
        // report().
        if (std::find(allowed.begin(), allowed.end(), call.result) == allowed.end()) {
            ++t.unexpected;
            note(op.name + " under " + name(fault) + ": result " + std::to_string(call.result));
        }
        // A set leaves `expected` empty and is skipped. The true state comes through the
        // simulator's control channel, so the comparison does not depend on the line under test.
        if (call.result == KRM5830_OK && call.expected) {
            const std::vector<int> want = call.expected(truth());
            if (want != call.outputs) {
                ++wrong_;
                note("WRONG VALUE " + op.name + " under " + name(fault) + ": got " + join(call.outputs) +
                     ", device has " + join(want));
            }
        }
        if (fault == Fault::Hangup) reconnect();
        // Drops a fault the call did not use up, which would otherwise hit the next call and be
        // blamed on the wrong kind. Corrupt is pending in the proxy, where this command has no
        // effect.
        if (fault != Fault::None && fault != Fault::Corrupt && fault != Fault::Hangup)
            (void)sim_.command("fault clear");
    }

    // Needed after each hang-up, because the library still holds the old line. A failure here does
    // not stop the run but makes the verdict FAIL.
    void reconnect() {
        ++reconnects_;
        const int rc = Connect();
        if (rc != KRM5830_OK) {
            ++failedReconnects_;
            note("Connect after hang-up returned " + std::to_string(rc));
        }
    }

    static std::string join(const std::vector<int>& v) {
        std::string s;
        for (int x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
        return s;
    }

    // Keeps the first 50 lines, so a run that fails on every call does not grow the report without
    // limit. The counters go on regardless.
    void note(const std::string& line) {
        if (notes_.size() < 50) notes_.push_back(line);
    }

    // Builds the whole text once, so that standard output and the optional file get the same
    // report, and returns the exit status.
    int report(const testing::ProcessCensus& before, const testing::ProcessCensus& after, long seconds) {
        std::ostringstream out;
        long calls = 0, unexpected = 0, longest = 0;
        std::map<int, long> results;
        out << "fault       calls  unexpected  longest_ms  results (code:count)\n";
        for (const auto& [fault, t] : tally_) {
            char line[96];
            std::snprintf(line, sizeof line, "%-10s %6ld  %10ld  %10ld  ", name(fault), t.calls, t.unexpected,
                          t.longestMs);
            out << line;
            for (const auto& [code, n] : t.results) {
                out << code << ":" << n << " ";
                results[code] += n;
            }
            out << "\n";
            calls += t.calls;
            unexpected += t.unexpected;
            longest = std::max(longest, t.longestMs);
        }
        out << "calls " << calls << " in " << seconds << " s, seed " << options_.seed << ", fault rate "
            << options_.ratePercent << " % per kind\n";
        out << "results by code:";
        for (const auto& [code, n] : results) out << " " << code << ":" << n;
        out << "\nunexpected results " << unexpected << "\n";
        out << "wrong values returned as success " << wrong_ << "\n";
        out << "longest call " << longest << " ms (bound " << kCallBoundMs << " ms), over the bound " << overlong_
            << "\n";
        out << "bits flipped on the line " << proxy_.corrupted() << "\n";
        out << "hang-ups " << reconnects_ << ", failed reconnects " << failedReconnects_ << "\n";
        out << "threads " << before.threads << " -> " << after.threads << ", descriptors " << before.descriptors
            << " -> " << after.descriptors << "\n";
        for (const std::string& n : notes_) out << "note: " << n << "\n";
        if (after.descriptors > before.descriptors) {
            auto now = testing::ProcessCensus::descriptorTargets();
            // Removes one entry per earlier descriptor. Erasing by iterator matters: a target open
            // twice before and three times now must leave one, while erasing by value would remove
            // all three.
            for (const auto& t : fdsBefore_)
                if (auto it = now.find(t); it != now.end()) now.erase(it);
            for (const auto& t : now) out << "new descriptor: " << t << "\n";
        }

        // Threads and descriptors may drop but not rise.
        const bool pass = wrong_ == 0 && overlong_ == 0 && failedReconnects_ == 0 &&
                          after.threads <= before.threads && after.descriptors <= before.descriptors;
        out << (pass ? "PASS" : "FAIL") << "\n";
        std::cout << out.str();
        if (!options_.report.empty()) std::ofstream(options_.report) << out.str();
        return pass ? 0 : 1;
    }

    Options options_;
    std::mt19937 rng_;
    // Must stay declared before `proxy_`, whose constructor needs the simulator's link path.
    // Destruction runs in reverse, so the proxy is gone before the simulator.
    testing::SimProcess sim_;
    soak::LineProxy proxy_;
    std::map<Fault, Tally> tally_;
    long wrong_ = 0, overlong_ = 0, reconnects_ = 0, failedReconnects_ = 0;
    std::vector<std::string> notes_;
    // A multiset, because several descriptors can refer to the same target.
    std::multiset<std::string> fdsBefore_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: krm5830_soak [--calls N] [--rate PERCENT (0..10)] [--seed S] [--report FILE]\n";
        return 2;
    }
    try {
        // Built inside the try block because the proxy's constructor throws when it cannot open a
        // line; that ends with status 2, like bad arguments.
        Soak soak(options);
        return soak.run();
    } catch (const std::exception& e) {
        std::cerr << "soak: " << e.what() << "\n";
        return 2;
    }
}
