/* SPDX-License-Identifier: MIT */
// Threads and open descriptors of this process, from /proc: what a leak check
// compares before and after a run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

namespace krm5830::testing {

struct ProcessCensus {
    size_t threads = 0;
    size_t descriptors = 0;

    static ProcessCensus take() {
        auto count = [](const char* dir) {
            size_t n = 0;
            for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
            return n;
        };
        // The iterator's own descriptor is counted in both readings alike.
        return {count("/proc/self/task"), count("/proc/self/fd")};
    }

    // What each open descriptor refers to, for telling which one leaked.
    static std::multiset<std::string> descriptorTargets() {
        std::multiset<std::string> targets;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            targets.insert(std::filesystem::read_symlink(entry.path(), ec).string());
        }
        return targets;
    }
};

}  // namespace krm5830::testing
