/* SPDX-License-Identifier: MIT */
// Waiting for something another thread or process brings about, within a
// bound generous enough for a loaded machine: a test bounds its waits, it
// never times them.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace krm5830::testing {

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace krm5830::testing
