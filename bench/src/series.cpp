// SPDX-License-Identifier: MIT
#include "series.h"

#include "clock.h"

namespace bench {

// Times exchanges and interleaves them over rounds. timed() turns a success flag into a latency or
// -1, and runInterleaved() files those results as samples or failures, adding batch totals for
// series that run back to back.
std::function<int64_t()> timed(std::function<bool()> exchange) {
    return [exchange = std::move(exchange)]() -> int64_t {
        const int64_t start = nowNs();
        const bool ok = exchange();
        const int64_t end = nowNs();
        return ok ? end - start : -1;
    };
}

void runInterleaved(const std::vector<Series*>& series, int rounds) {
    const size_t n = series.size();
    for (int round = 0; round <= rounds; ++round) {
        const bool keep = round > 0;
        for (size_t k = 0; k < n; ++k) {
            // The starting series moves on by one each round: of three, round 1 runs 1, 2, 0 and
            // round 2 runs 2, 0, 1.
            Series& s = *series[(k + static_cast<size_t>(round)) % n];
            const int64_t batchStart = nowNs();
            const int64_t cpuStart = processCpuNs();
            size_t done = 0;
            for (int i = 0; i < s.perRound; ++i) {
                const int64_t ns = s.measure();
                if (!keep) continue;
                if (ns < 0) {
                    ++s.failures;
                    continue;
                }
                s.samples.add(ns);
                ++done;
            }
            // Failed tries add to the batch's time but not to its count, so they lower the rate.
            if (keep && s.backToBack) s.samples.addBatch(nowNs() - batchStart, done, processCpuNs() - cpuStart);
        }
    }
}

}  // namespace bench
