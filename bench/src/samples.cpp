// SPDX-License-Identifier: MIT
#include "samples.h"

#include <algorithm>
#include <cmath>

namespace bench {

// Turns recorded nanoseconds into quoted figures, giving 0 where there is nothing to divide or
// rank. Quantiles sort the samples in place, once until the next add(): the p50 of 5 samples has
// rank ceil(2.5) = 3, index 2. Rates and CPU cost come from the batch totals alone.
double Samples::quantileUs(double q) const {
    if (ns_.empty()) return 0.0;
    if (!sorted_) {
        std::sort(ns_.begin(), ns_.end());
        sorted_ = true;
    }
    const double rank = std::ceil(q * static_cast<double>(ns_.size()));
    const size_t index = std::min(ns_.size() - 1, static_cast<size_t>(std::max(1.0, rank)) - 1);
    return static_cast<double>(ns_[index]) / 1000.0;
}

double Samples::perSecond() const {
    return batchNs_ > 0 ? static_cast<double>(batchCount_) * 1e9 / static_cast<double>(batchNs_) : 0.0;
}

double Samples::cpuPerExchangeUs() const {
    return batchCount_ > 0 ? static_cast<double>(cpuNs_) / 1000.0 / static_cast<double>(batchCount_) : 0.0;
}

}  // namespace bench
