// SPDX-License-Identifier: MIT
// The library loaded with dlopen: Disconnect and dlclose while an alarm
// callback still runs must not pull the code from under it.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pty_peer.h"

using namespace krm5830::test;
using namespace std::chrono_literals;

namespace {

// The callback is a plain function pointer with no context argument, so it and the test talk
// through these flags. The callback sets `entered` and `leaving`; the test sets `release`.
std::atomic<bool> entered{false};
std::atomic<bool> release{false};
std::atomic<bool> leaving{false};

void slowCallback(unsigned char) {
    entered = true;
    while (!release) std::this_thread::sleep_for(1ms);
    // Set while the callback is still on the stack, so it does not yet prove that the worker has
    // left the library; the thread count at the end does.
    leaving = true;
}

// Counts directory entries, "." and ".." included, so the result is two above the number of
// threads and only good for comparing two calls.
size_t threadCount() {
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

template <class Fn>
Fn symbol(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

}  // namespace

TEST(Unload, DlcloseWhileACallbackRunsKeepsTheProcessAlive) {
    PtyPeer peer;
    void* library = dlopen(KRM5830_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto connect = symbol<int (*)()>(library, "Connect");
    auto disconnect = symbol<void (*)()>(library, "Disconnect");
    auto registerCallback = symbol<void (*)(void (*)(unsigned char))>(library, "RegisterSystemAlarmCallBackFunction");
    ASSERT_TRUE(connect && disconnect && registerCallback);

    ASSERT_EQ(connect(), 1);
    // Taken after Connect, so that it includes the library's own threads.
    const size_t threadsConnected = threadCount();
    registerCallback(&slowCallback);
    peer.send(frame(0, 4, 3, {0x01}));
    for (int i = 0; i < 3000 && !entered; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(entered);

    // `release` is still false here, so both calls have to return while the callback is blocked.
    disconnect();
    EXPECT_EQ(dlclose(library), 0);
    release = true;
    for (int i = 0; i < 3000 && !leaving; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(leaving);
    // The worker returns through the library's code and ends.
    for (int i = 0; i < 3000 && threadCount() >= threadsConnected; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_LT(threadCount(), threadsConnected);
}
