// SPDX-License-Identifier: MIT
// krm5830ctl: every feature of the board's MCU from a shell.
#include <krm5830.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "commands.h"
#include "device.h"

using namespace krm5830ctl;

namespace {

// Turns the command line into one deferred action, runs it and maps the outcome to an exit status.
// The commands register on the app first; the parse then fills in the action and collects words
// that name no command, and main chooses between help, a usage error and running the action. Paths
// that write to standard output end in finishOutput, while errors go to standard error and return
// their status directly.
std::string versionText() {
    int major = 0, minor = 0;
    Get_DLL_Version(&major, &minor);
    return "krm5830ctl " KRM5830CTL_VERSION " (library " + std::to_string(major) + "." + std::to_string(minor) + ")";
}

// What the program wrote must have reached its standard output; if it did
// not, that is the outcome (status 1), whatever the command found.
int finishOutput(ExitStatus status) {
    // Cleared so that a reason left by some earlier call is not printed; a write that failed
    // before may show only in the stream's error flag, and the message then names no reason.
    errno = 0;
    std::cout.flush();
    if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::cout) return toInt(status);
    std::cerr << "krm5830ctl: cannot write to standard output" << (errno ? ": " + std::string(std::strerror(errno)) : "")
              << '\n';
    return toInt(ExitStatus::Internal);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Read and change the settings of the KRM5830 board's MCU.", "krm5830ctl");
    app.fallthrough();  // --port is accepted after the subcommand too
    app.require_subcommand(0, 1);
    std::vector<std::string> stray;  // a first word that names no command
    app.add_option("COMMAND", stray)->group("");
    app.set_version_flag("--version", versionText());
    std::string port;
    app.add_option("--port", port,
                   "The MCU's serial device or krm5830d's socket (default: $KRM5830_PORT, else "
                   "/run/krm5830/krm5830.sock, /dev/ttyS4, /dev/krm5830)")
        ->type_name("PATH")
        ->check([](const std::string& path) { return path.empty() ? "needs a path, not an empty word" : ""; });
    app.footer("Exit status: 0 done, 1 internal error, 2 invalid command line or value, 3 cannot open the port,\n"
               "4 no reply from the MCU, 5 refused by the MCU. 'krm5830ctl COMMAND --help' for each command.");

    // The session command's callback holds a reference to this variable and fills it during the
    // parse, so it has to outlive app.parse; the work itself starts at action() below.
    Action action;
    addStatusCommand(app, action);
    addGetCommand(app, action);
    addSetCommand(app, action);
    addWholeConfigCommands(app, action);
    addGsensorCommand(app, action);
    addWatchCommand(app, action);
    addSessionCommand(app, action);

    try {
        // Completion is answered before the parse, which could reject a half-typed command line.
        if (argc >= 2 && std::string(argv[1]) == "__complete") {
            printCompletions(app, std::vector<std::string>(argv + 2, argv + argc));
            return finishOutput(ExitStatus::Ok);
        }
        app.parse(argc, argv);
        if (!action) {
            if (stray.empty()) {
                std::cerr << app.help();
                return toInt(ExitStatus::Usage);
            }
            std::string commands;
            // With an empty filter CLI11 lists all subcommands, not just the parsed ones; those
            // with an empty group are hidden and left out.
            for (const CLI::App* sub : app.get_subcommands({}))
                if (!sub->get_group().empty()) commands += (commands.empty() ? "" : ", ") + sub->get_name();
            throw CtlError(ExitStatus::Usage, "unknown command '" + stray.front() + "'; commands: " + commands);
        }
        // A command's own words are all taken; what is left over was not understood.
        if (!stray.empty()) throw CtlError(ExitStatus::Usage, "unexpected argument '" + stray.front() + "'");
        // The port has to be chosen before the action runs.
        if (!port.empty()) usePort(port);
        return finishOutput(action());
    } catch (const CLI::Success& e) {
        // Success derives from ParseError, so this handler has to come first.
        return finishOutput(static_cast<ExitStatus>(app.exit(e)));  // --help, --version
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the message, but its own exit code is dropped in favour of status 2.
        app.exit(e);
        return toInt(ExitStatus::Usage);
    } catch (const CtlError& e) {
        std::cerr << "krm5830ctl: " << e.what() << '\n';
        return toInt(e.status());
    } catch (const std::exception& e) {
        std::cerr << "krm5830ctl: " << e.what() << '\n';
        return toInt(ExitStatus::Internal);
    }
}
