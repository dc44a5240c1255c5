// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <thread>

namespace krm5830::testing {

// Asks the child to end, looks for its exit every 5 ms, and turns to SIGKILL only when the
// deadline passes with the child still running. The child is reaped here, so the caller must not
// wait for the same pid again.
int terminateChild(pid_t pid, std::chrono::milliseconds patience) {
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        done = ::waitpid(pid, &status, 0);
    }
    // waitpid gives -1 when the pid is no child of this process or was reaped before.
    if (done != pid) return -1;
    // An exit with code 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace krm5830::testing
