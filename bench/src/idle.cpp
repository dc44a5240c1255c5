// SPDX-License-Identifier: MIT
#include "idle.h"

#include <sys/resource.h>

#include "clock.h"
#include "krm5830.h"
#include "library_host.h"

namespace bench {

namespace {
// Measures a connected process at rest, and the time Disconnect takes. measureIdle() reads CPU
// time, context switches and the wall clock before and after one sleep and works on the
// differences, so activity of every thread counts. measureDisconnect() connects afresh each round,
// outside the timed part.
long contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}
}  // namespace

IdleCost measureIdle(int seconds) {
    const int64_t cpuStart = processCpuNs();
    const long switchesStart = contextSwitches();
    const int64_t wallStart = nowNs();
    sleepUs(static_cast<int64_t>(seconds) * 1'000'000);
    const int64_t wall = nowNs() - wallStart;
    const int64_t cpu = processCpuNs() - cpuStart;
    const long switches = contextSwitches() - switchesStart - 1;  // the sleep itself
    // For example, 10 ms of CPU over 10 s gives 0.1 %.
    return {100.0 * static_cast<double>(cpu) / static_cast<double>(wall),
            static_cast<double>(switches) * 1e9 / static_cast<double>(wall)};
}

Samples measureDisconnect(const std::string& port, int times) {
    Samples samples;
    for (int i = 0; i < times; ++i) {
        connectLibrary(port);
        (void)exchangeVersion();
        const int64_t start = nowNs();
        Disconnect();
        samples.add(nowNs() - start);
    }
    return samples;
}

}  // namespace bench
