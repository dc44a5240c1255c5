// SPDX-License-Identifier: MIT
// krm5830-mcu-sim: stands in for the board's MCU at the far end of a serial line.
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "control_server.h"
#include "options.h"
#include "port.h"
#include "simulator.h"
#include "state_file.h"

using namespace krm5830::sim;

namespace {

// The handler does nothing but set this flag, since little else is allowed inside a signal
// handler.
volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int) { g_stop = 1; }

int failure(const std::string& message) {
    std::fprintf(stderr, "krm5830-mcu-sim: %s\n", message.c_str());
    return 1;
}

// Stop signals are held back except while the loop waits, so none slips
// between a check of the flag and the wait.
void catchStopSignals() {
    // Writing to a peer that has gone then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // A blocked stop signal stays pending, not lost, until it is unblocked.
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

// Only ENOENT counts as absent. A file that cannot be examined for another reason counts as
// present, so loading is attempted rather than silently skipped.
bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Bad options exit with 2, later failures with 1.
    if (const std::string bad = parseOptions(argc, argv, options); !bad.empty()) {
        std::fprintf(stderr, "krm5830-mcu-sim: %s\n%s", bad.c_str(), usageText());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }

    // Factory values come first and saved settings are loaded over them. A missing file is no
    // error, and the flash status is set only after a successful load.
    McuState state = McuState::factory();
    if (!options.stateFile.empty() && exists(options.stateFile)) {
        if (const std::string bad = loadSettings(options.stateFile, state); !bad.empty()) return failure(bad);
        state[Field::FlashStatus] = 1;
    }

    catchStopSignals();
    // Declared before the simulator that uses it, so it is destroyed after it.
    ControlServer control;
    std::string error;
    if (!options.control.empty() && !control.listen(options.control, error)) return failure(error);
    if (options.controlOnStdin) control.readStdin();

    // Without a device name a pseudo-terminal is opened; either way a null port means failure.
    std::unique_ptr<Port> port = options.device.empty() ? Port::openPty(options.link, error)
                                                        : Port::openDevice(options.device, options.link, error);
    if (!port) return failure(error);

    Simulator simulator(options, std::move(port), control, state);
    return simulator.run(g_stop);
}
