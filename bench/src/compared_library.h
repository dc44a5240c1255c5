/* SPDX-License-Identifier: MIT */
// Another build of libKRM5830.so (an earlier commit's, say) loaded beside the
// one the benchmark links, with symbols of its own, so that both run
// interleaved in one run on lines of their own.
#pragma once

#include <string>

namespace bench {

class ComparedLibrary {
public:
    // Loads `path` and connects it to `port`; throws when either fails.
    ComparedLibrary(const std::string& path, const std::string& port);
    ~ComparedLibrary();
    ComparedLibrary(const ComparedLibrary&) = delete;
    ComparedLibrary& operator=(const ComparedLibrary&) = delete;

    bool exchangeVersion();

private:
    void* handle_ = nullptr;
    int (*getVersion_)(int*) = nullptr;
    void (*disconnect_)() = nullptr;
};

}  // namespace bench
