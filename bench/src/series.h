/* SPDX-License-Identifier: MIT */
// Interleaved latency rounds: every series runs a batch in every round, in an
// order that rotates, so that noise from other work on the machine falls on
// all of them alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "samples.h"

namespace bench {

struct Series {
    Series(std::string key, std::function<int64_t()> measure, int perRound = 200, bool backToBack = true)
        : key(std::move(key)), measure(std::move(measure)), perRound(perRound), backToBack(backToBack) {}

    std::string key;  // name in the CSV and on the console
    // One measurement: latency in ns, or -1 when it failed.
    std::function<int64_t()> measure;
    int perRound;
    bool backToBack;  // batches also give a rate
    Samples samples;
    size_t failures = 0;
};

// Wraps one exchange (true on success) as a timed measurement.
std::function<int64_t()> timed(std::function<bool()> exchange);

// Round 0 warms up and is not kept.
void runInterleaved(const std::vector<Series*>& series, int rounds);

}  // namespace bench
