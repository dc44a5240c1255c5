/* SPDX-License-Identifier: MIT */
// The tool's subcommands. Each add* registers one on the command line; its
// action is stored in `action` and runs after the whole line has been parsed,
// so that a bad argument is reported before the device is touched.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

#include "exit_status.h"

namespace krm5830ctl {

using Action = std::function<ExitStatus()>;

void addStatusCommand(CLI::App& app, Action& action);
void addGetCommand(CLI::App& app, Action& action);
void addSetCommand(CLI::App& app, Action& action);
void addWholeConfigCommands(CLI::App& app, Action& action);
void addGsensorCommand(CLI::App& app, Action& action);
void addWatchCommand(CLI::App& app, Action& action);
void addSessionCommand(CLI::App& app, Action& action);
// The words that may follow `words` (the last one is being typed), one per
// line; "__files__" alone asks the shell for file names.
void printCompletions(const CLI::App& app, const std::vector<std::string>& words);

// Writes one line and flushes it, so that a pipe or the journal sees it at once.
// A failed write throws CtlError(Internal): a service must not carry on
// (and exit 0) with its output lost.
void printLine(const std::string& line);
[[noreturn]] void throwOutputError();

}  // namespace krm5830ctl
