/* SPDX-License-Identifier: MIT */
// The waits between tries to reopen a lost line: 100 ms, doubling up to 2 s,
// and from the start again once the line is back. Pure: the caller sleeps.
#pragma once

#include <algorithm>
#include <chrono>

namespace krm5830 {

class Backoff {
public:
    static constexpr std::chrono::milliseconds kFirst{100};
    static constexpr std::chrono::milliseconds kLongest{2000};

    // The wait before the next try; each call doubles the one after it.
    std::chrono::milliseconds next() {
        const auto wait = next_;
        next_ = std::min(next_ * 2, kLongest);
        return wait;
    }
    void reset() { next_ = kFirst; }

private:
    std::chrono::milliseconds next_ = kFirst;
};

}  // namespace krm5830
