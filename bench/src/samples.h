/* SPDX-License-Identifier: MIT */
// Latency samples of one series and what the figures quote from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

class Samples {
public:
    void add(int64_t ns) {
        ns_.push_back(ns);
        sorted_ = false;
    }
    // A back-to-back batch: its wall time, its count and the process's CPU time over it.
    void addBatch(int64_t elapsedNs, size_t count, int64_t cpuNs = 0) {
        batchNs_ += elapsedNs;
        batchCount_ += count;
        cpuNs_ += cpuNs;
    }
    size_t count() const { return ns_.size(); }
    bool empty() const { return ns_.empty(); }
    // Quantile q in [0, 1], in microseconds (nearest rank).
    double quantileUs(double q) const;
    double p50() const { return quantileUs(0.50); }
    double p99() const { return quantileUs(0.99); }
    // Exchanges per second over the timed batches, back to back.
    double perSecond() const;
    // Host-side CPU time per exchange (every thread of the process), in microseconds.
    double cpuPerExchangeUs() const;

private:
    mutable std::vector<int64_t> ns_;
    mutable bool sorted_ = false;
    int64_t batchNs_ = 0;
    size_t batchCount_ = 0;
    int64_t cpuNs_ = 0;
};

}  // namespace bench
