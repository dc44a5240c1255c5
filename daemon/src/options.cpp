// SPDX-License-Identifier: MIT
#include "options.h"

#include <CLI/CLI.hpp>

#include "platform.h"

namespace krm5830d {

// Turns the command line into an Options value, or gives nullopt and an exit code once a message
// or the help is printed. The parser writes straight into the fields of `options`, so the values
// they start with are the defaults. Rules that need the finished parse follow it: whether a group
// was named, the word "none", the device list and the clash of socket paths. On success exitCode
// is left untouched.
std::optional<Options> parseOptions(int argc, char** argv, int& exitCode) {
    Options options;
    std::string device;
    CLI::App app{"krm5830d: shares the KRM5830 MCU's serial line with many local programs.\n"
                 "Runs in the foreground; messages go to standard error."};
    app.add_option("--port", device, "MCU serial device (default: /dev/ttyS4, then /dev/krm5830)");
    app.add_option("--socket", options.socket, "Full-access socket")->capture_default_str();
    app.add_option("--read-only-socket", options.readOnlySocket,
                   "Read-only socket: queries and alarms only; 'none' for no such socket")
        ->capture_default_str();
    // Kept for its count() after the parse: "--group dialout" and no option at all leave the same
    // string, but only the first sets groupGiven.
    auto* group = app.add_option("--group", options.group, "Group of the full-access socket (mode 0660)")
                      ->capture_default_str();
    app.add_option("--read-only-group", options.readOnlyGroup,
                   "Group of the read-only socket, which then gets mode 0660 instead of 0666");
    app.add_option("--max-clients", options.maxClients,
                   "Full-access clients served at once; more are refused")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{1000}));
    app.add_option("--max-read-only-clients", options.maxReadOnlyClients,
                   "Read-only clients served at once, apart from the full-access ones; more are refused")
        ->capture_default_str()
        ->check(CLI::Range(size_t{1}, size_t{1000}));
    app.add_flag("--verbose", options.verbose, "Log every client event (else counted and summarised once a minute)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help is 0; anything else is a bad command line, as for the kit's other programs.
        exitCode = app.exit(e) == 0 ? 0 : 2;
        return std::nullopt;
    }
    options.groupGiven = group->count() > 0;
    if (options.readOnlySocket == "none") options.readOnlySocket.clear();
    // A named device replaces the candidates: "--port /dev/ttyS1" gives a list of one, with no
    // fallback.
    options.devices = device.empty() ? krm5830::platform::deviceCandidates() : std::vector<std::string>{device};
    // Compared after "none" has been cleared, so that word never counts as a path here.
    if (options.socket.empty() || options.socket == options.readOnlySocket) {
        std::fprintf(stderr, "krm5830d: --socket must name a path of its own\n");
        exitCode = 2;
        return std::nullopt;
    }
    return options;
}

}  // namespace krm5830d
