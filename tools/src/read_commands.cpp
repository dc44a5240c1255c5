// SPDX-License-Identifier: MIT
// status and get.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "commands.h"
#include "device.h"
#include "render.h"
#include "status_report.h"

namespace krm5830ctl {

// Implements status and get, along with the line output the other commands share. The parse
// callbacks store a closure in the Action, and running it opens a Session, reads the features and
// prints them through printLine. Each line is flushed at once, so a failed write surfaces here as
// a CtlError instead of at exit. A failure on one feature does not stop status: it is collected,
// reported on standard error after the readings, and reflected in the exit status.
void printLine(const std::string& line) {
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                         std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0;
    if (!written) throwOutputError();
}

void throwOutputError() {
    // Saved first because the calls that follow may change errno.
    const int error = errno;
    std::clearerr(stdout);
    throw CtlError(ExitStatus::Internal, std::string("cannot write to standard output: ") + std::strerror(error));
}

namespace {

void warn(const std::string& message) { std::cerr << "krm5830ctl: " << message << '\n'; }

// Leaves at least one space even when `s` fills the column; testing the size first also keeps the
// unsigned subtraction from wrapping.
std::string padded(const std::string& s, size_t width) { return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' '); }

ExitStatus runStatus(bool json) {
    Session session;
    Json errors = Json::object();
    if (json) {
        // statusDocument fills `errors` as it goes, so both branches leave the failures there for
        // the code below.
        printLine(jsonText(statusDocument(errors), 2));
    } else {
        errors = readEveryFeature([](const Feature& feature, const Values* values) {
            // Null `values` marks a feature that could not be read; its row shows "?". The nullopt
            // makes a target for the whole feature rather than one field.
            printLine(padded(feature.title, 16) + (values ? readingText({&feature, std::nullopt}, *values, "  ") : "?"));
        });
    }
    for (const auto& [key, message] : errors.items()) warn(key + ": " + message.get<std::string>());
    return errors.empty() ? ExitStatus::Ok : ExitStatus::Refused;
}

ExitStatus runGet(const Target& target, bool json) {
    Session session;
    // Reads the whole feature even when the target is a single field; the rendering below picks
    // the field out.
    const Values values = inContext("get " + targetName(target) + ": ", target.feature->read);
    if (json) {
        Json doc = jsonDocument();
        doc[target.feature->jsonKey] = readingJson(target, values);
        printLine(jsonText(doc, 2));
    } else {
        printLine(readingText(target, values, "\n"));
    }
    return ExitStatus::Ok;
}

std::string targetList() {
    std::string out;
    for (const auto& t : allTargets()) out += (out.empty() ? "" : ", ") + targetName(t);
    return out;
}

}  // namespace

void addStatusCommand(CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand("status", "Show every reading and setting of the board on one screen");
    auto json = std::make_shared<bool>(false);
    cmd->add_flag("--json", *json, "Print JSON (schema in the README)");
    cmd->callback([&action, json] { action = [json] { return runStatus(*json); }; });
}

void addGetCommand(CLI::App& app, Action& action) {
    auto* cmd = app.add_subcommand("get", "Show one feature (or one field of it, e.g. led1)");
    auto name = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    // An unknown name fails this check during parsing, which is what allows the action to
    // dereference findTarget's result without testing it.
    cmd->add_option("FEATURE", *name, "One of: " + targetList())->required()->check([](const std::string& v) {
        return findTarget(v) ? std::string() : "unknown feature '" + v + "'; features: " + targetList();
    });
    cmd->add_flag("--json", *json, "Print JSON (schema in the README)");
    cmd->callback([&action, name, json] {
        action = [name, json] { return runGet(*findTarget(*name), *json); };
    });
}

}  // namespace krm5830ctl
