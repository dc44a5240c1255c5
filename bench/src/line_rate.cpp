// SPDX-License-Identifier: MIT
#include "line_rate.h"

#include <functional>
#include <stdexcept>

#include "child_process.h"
#include "clock.h"
#include "floor_client.h"
#include "frame.h"
#include "krm5830.h"
#include "library_host.h"

namespace bench {

namespace {

// Compares the library with the floor client on one simulator process. The child's first output
// line names the port; each round then connects the library, runs its batch, disconnects it and
// gives the floor client a batch of the same length. runFor() fills the samples of both, while
// their failures share one counter. The wire rate is worked out from the reply's length, not
// measured.
constexpr long kBaud = 115200;
constexpr double kBitsPerByte = 10.0;  // 8N1: start, 8 data, stop
constexpr int kWarmUp = 20;

// Back-to-back exchanges for `seconds`, each timed from the end of the last.
void runFor(double seconds, const std::function<bool()>& exchange, Samples& samples, size_t& failures) {
    // Warm-up results are dropped, failures included.
    for (int i = 0; i < kWarmUp; ++i) (void)exchange();
    const int64_t start = nowNs();
    const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
    int64_t last = start;
    size_t done = 0;
    while (last < end) {
        const bool ok = exchange();
        const int64_t now = nowNs();
        if (ok) {
            samples.add(now - last);
            ++done;
        } else {
            // A failed exchange adds no sample, but its time stays in the elapsed time passed to
            // addBatch().
            ++failures;
        }
        last = now;
    }
    samples.addBatch(last - start, done);
}

size_t versionReplyBytes() {
    int version = 0;
    if (GetMCUVersion(&version) != KRM5830_OK) throw std::runtime_error("the simulator does not answer");
    uint8_t frame[krm5830::kMaxFrame];
    const auto value = static_cast<uint8_t>(version);
    // The library returns only the value, so the frame is encoded again to learn its length.
    return krm5830::encodeFrame(0, krm5830::kKindQuery, 1, &value, 1, frame);
}

}  // namespace

LineRate measureLineRate(const std::string& simulator, int rounds, double secondsPerBatch) {
    ChildProcess sim({simulator, "--static", "--pace-baud", std::to_string(kBaud)});
    const std::string line = sim.readLine(std::chrono::seconds(10));
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("simulator gave no PORT line: " + line);
    const std::string port = line.substr(5);

    LineRate result;
    for (int round = 0; round < rounds; ++round) {
        // One host on the line at a time: the library and the floor client take turns.
        connectLibrary(port);
        if (round == 0) result.replyBytes = versionReplyBytes();
        runFor(secondsPerBatch, exchangeVersion, result.library, result.failures);
        Disconnect();
        // The client closes the port at the end of the loop body, before the next round connects
        // the library.
        FloorClient floor(port);
        runFor(secondsPerBatch, [&] { return floor.exchange(); }, result.floor, result.failures);
    }
    sim.stop();

    // 10 bits at 115200 baud take 86.8 us, so a 10-byte reply would allow 1152 exchanges per
    // second.
    const double byteSeconds = kBitsPerByte / static_cast<double>(kBaud);
    result.wirePerSecond = 1.0 / (static_cast<double>(result.replyBytes) * byteSeconds);
    return result;
}

}  // namespace bench
