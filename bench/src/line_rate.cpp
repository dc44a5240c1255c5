#include "line_rate.h"

#include <stdexcept>

#include "child_process.h"
#include "clock.h"
#include "frame.h"
#include "krm5830.h"
#include "library_host.h"

namespace bench {

namespace {
constexpr long kBaud = 115200;
constexpr double kBitsPerByte = 10.0;  // 8N1: start, 8 data, stop
constexpr int kWarmUp = 200;
}  // namespace

LineRate measureLineRate(const std::string& simulator, double seconds) {
    ChildProcess sim({simulator, "--static", "--pace-baud", std::to_string(kBaud)});
    const std::string line = sim.readLine(std::chrono::seconds(10));
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("simulator gave no PORT line: " + line);
    connectLibrary(line.substr(5));

    LineRate result;
    int version = 0;
    for (int i = 0; i < kWarmUp; ++i) (void)GetMCUVersion(&version);
    const int64_t start = nowNs();
    const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
    size_t done = 0;
    int64_t last = start;
    while (last < end) {
        const int rc = GetMCUVersion(&version);
        const int64_t now = nowNs();
        if (rc == KRM5830_OK) {
            result.latency.add(now - last);
            ++done;
        } else {
            ++result.failures;
        }
        last = now;
    }
    result.perSecond = static_cast<double>(done) * 1e9 / static_cast<double>(last - start);
    Disconnect();
    sim.stop();

    uint8_t frame[krm5830::kMaxFrame];
    const auto value = static_cast<uint8_t>(version);
    result.replyBytes = krm5830::encodeFrame(0, krm5830::kKindQuery, 1, &value, 1, frame);
    const double byteSeconds = kBitsPerByte / static_cast<double>(kBaud);
    result.wirePerSecond = 1.0 / (static_cast<double>(result.replyBytes) * byteSeconds);
    return result;
}

}  // namespace bench
