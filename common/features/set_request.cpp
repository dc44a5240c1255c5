// SPDX-License-Identifier: MIT
#include "set_request.h"

#include <krm5830.h>

#include "exit_status.h"
#include "mcu_link.h"
#include "render.h"

namespace krm5830ctl {

namespace {

// Turns the words of a set command into field codes and writes them through the feature's steps.
// Assigner files each word under a field index and rejects unknown, repeated or invalid input with
// a usage error. applySet then reads the current values if a touched step also writes fields that
// were not given, and writeSet checks those, lays the new codes over them and runs the steps.
// Commands that act on the whole configuration have a small table of their own.
[[noreturn]] void usage(const std::string& message) { throw CtlError(ExitStatus::Usage, message); }

}  // namespace

std::string fieldList(const Feature& f) {
    std::string out;
    for (size_t i = 0; i < f.fields.size(); ++i)
        if (f.writable(i)) out += (out.empty() ? "" : ", ") + f.fields[i].name;
    return out;
}

void Assigner::named(const std::string& fieldName, const std::string& value) {
    const auto index = feature_.fieldIndex(fieldName);
    // When the target is an alias, only its own field is accepted: "set led1 led2=on" reports led2
    // as unknown and lists led1 alone.
    if (!index || !feature_.writable(*index) || (target_.field && *index != *target_.field)) {
        if (index && !feature_.writable(*index)) usage(context() + fieldName + " cannot be set");
        usage(context() + "unknown field '" + fieldName + "'; fields: " +
              (target_.field ? feature_.fields[*target_.field].name : fieldList(feature_)));
    }
    assign(*index, value);
}

void Assigner::bare(const std::string& value) {
    std::vector<size_t> candidates;
    // An alias names its one field, so the bare flag is not consulted; led1 takes "green" although
    // its flag is false.
    if (target_.field)
        candidates.push_back(*target_.field);
    else
        for (size_t i = 0; i < feature_.fields.size(); ++i)
            if (feature_.fields[i].bare && feature_.writable(i)) candidates.push_back(i);
    if (candidates.empty()) usage(context() + "give values as FIELD=VALUE (fields: " + fieldList(feature_) + ")");
    std::string expected;
    for (const size_t i : candidates) {
        if (!feature_.fields[i].codec->parse(value)) {
            expected += (expected.empty() ? "" : "; ") + describe(i, candidates.size() > 1);
            continue;
        }
        // The first candidate whose codec parses the value decides. In "set watchdog on on" the
        // second word parses as enable again and is reported as given twice; it is not tried as a
        // timeout.
        if (!codes_.count(i)) return assign(i, value);
        usage(context() + feature_.fields[i].name + " is given twice");
    }
    usage(context() + "invalid value '" + value + "': " + (candidates.size() > 1 ? "" : "expected ") + expected);
}

void Assigner::item(const std::string& item) {
    // Splits at the first equals sign, so any later one stays part of the value.
    const size_t eq = item.find('=');
    if (eq != std::string::npos)
        named(item.substr(0, eq), item.substr(eq + 1));
    else
        bare(item);
}

std::string Assigner::describe(size_t i, bool named) const {
    const Field& f = feature_.fields[i];
    return (named ? f.name + " takes " : "") + f.codec->accepted();
}

void Assigner::assign(size_t i, const std::string& value) {
    const Field& f = feature_.fields[i];
    if (codes_.count(i)) usage(context() + f.name + " is given twice");
    const auto code = f.codec->parse(value);
    if (!code) usage(context() + "invalid value '" + value + "' for " + f.name + ": expected " + f.codec->accepted());
    codes_[i] = *code;
}

namespace {

// The steps that write at least one given field; `partial` when one of them
// also writes a field that was not given.
std::vector<const SetStep*> touchedSteps(const Feature& feature, const Codes& codes, bool& partial) {
    std::vector<const SetStep*> steps;
    partial = false;
    for (const auto& step : feature.steps) {
        bool touched = false, others = false;
        // For a given off-time, the one delay step is touched and has others, so partial becomes
        // true. For a given watchdog timeout, its step writes nothing else and the enable step is
        // untouched, so partial stays false.
        for (const size_t f : step.fields) (codes.count(f) ? touched : others) = true;
        if (touched) steps.push_back(&step);
        partial = partial || (touched && others);
    }
    return steps;
}

std::string setContext(const Target& target) { return "set " + targetName(target) + ": "; }

}  // namespace

bool needsCurrent(const Target& target, const Codes& codes) {
    bool partial = false;
    (void)touchedSteps(*target.feature, codes, partial);
    return partial;
}

void writeSet(const Target& target, const Codes& codes, Values values) {
    const Feature& feature = *target.feature;
    bool partial = false;
    const auto steps = touchedSteps(feature, codes, partial);
    const std::string context = setContext(target);
    // Makes every field index valid for the steps, even when the caller passes fewer values.
    values.resize(feature.fields.size(), 0);
    for (const auto* step : steps)
        for (const size_t f : step->fields) {
            // Fields that were not given go back to the MCU as they were read, so their codec must
            // accept them. This check covers all touched steps before the first one is applied, so
            // a rejected value means that nothing has been written.
            if (codes.count(f)) continue;
            const Field& field = feature.fields[f];
            if (!field.codec->accepts(codeOf(values[f])))
                usage(context + "the MCU reports " + field.name + "=" + fieldText(field, values[f]) +
                      ", which cannot be written back; give " + field.name + " as well");
        }
    for (const auto& [f, code] : codes) values[f] = code;
    // Steps run in table order. If one throws, the later ones do not run and the earlier ones stay
    // in effect.
    for (const auto* step : steps) inContext(context, [&] { step->apply(values); });
}

void applySet(const Target& target, const Codes& codes) {
    const Feature& feature = *target.feature;
    // The zeros never reach the library: without a partial step, every field of every touched step
    // has a given code that replaces them.
    Values values = needsCurrent(target, codes) ? inContext(setContext(target), feature.read)
                                                : Values(feature.fields.size(), 0);
    writeSet(target, codes, std::move(values));
}

const std::vector<WholeConfigCommand>& wholeConfigCommands() {
    // Static, so the pointers that findWholeConfigCommand returns stay valid.
    static const std::vector<WholeConfigCommand> commands = {
        {"load-defaults", "Restore the MCU's factory settings", "Load Default", SetLoadDefault, "SetLoadDefault",
         "Load Default Success.", "Load Default Failed!!!", "Loading factory default settings successfully.",
         "Loading factory default settings failed!!!"},
        {"save",
         "Store the current settings in the MCU's flash (startup/shutdown voltage, power on/off delay timer, WWAN, "
         "wake-on-LAN, RTC wake-up timer)",
         "Save", SetFlashUpdate, "SetFlashUpdate", "Update Flash Success.", "Update Flash Failed!!!",
         "The following settings have been saved :\n\n1. Startup/Shutdown voltage\n2. Power On/Off Delay Timer\n"
         "3. WWAN\n4. Wake On LAN\n5. RTC Wake Up Timer",
         "Failed to save settings!!!"},
    };
    return commands;
}

const WholeConfigCommand* findWholeConfigCommand(std::string_view name) {
    for (const auto& command : wholeConfigCommands())
        if (command.name == name) return &command;
    return nullptr;
}

void runWholeConfigCommand(const WholeConfigCommand& command) {
    inContext(std::string(command.name) + ": ", [&] { expectSet(command.call(), command.function); });
}

}  // namespace krm5830ctl
