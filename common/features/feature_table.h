/* SPDX-License-Identifier: MIT */
// The feature table: every setting and reading of the board, with the library
// calls that read and write it. status, get, set, --json and completion are
// all driven from here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codecs.h"

namespace krm5830ctl {

// A field's value: the library's integer code, or text (BIOS and library versions).
using Raw = std::variant<int, std::string>;
using Values = std::vector<Raw>;

struct Field {
    std::string name;      // as typed on the command line
    std::string jsonKey;   // key inside the feature's JSON object
    const Codec* codec;    // null for text values
    bool alias = false;    // reachable by its own name: `set led1 green`
    bool bare = false;     // takes a bare value: `set watchdog on 30`
};

// One library call (or a fixed sequence of them) that writes some fields.
struct SetStep {
    std::vector<size_t> fields;
    std::function<void(const Values&)> apply;  // throws CtlError
};

struct Feature {
    std::string name;     // command-line name
    std::string jsonKey;  // key in the JSON output
    std::string title;    // label on the status screen
    std::string help;
    std::vector<Field> fields;
    std::function<Values()> read;  // throws CtlError
    std::vector<SetStep> steps;    // in the order they are applied; empty when read-only

    bool writable() const { return !steps.empty(); }
    bool writable(size_t field) const;
    std::optional<size_t> fieldIndex(std::string_view fieldName) const;
};

const std::vector<Feature>& features();

// A feature, or one field of it reached by the field's own name (an alias).
struct Target {
    const Feature* feature;
    std::optional<size_t> field;
};

std::optional<Target> findTarget(std::string_view name);
// Every name findTarget resolves: feature names, then aliases.
std::vector<Target> allTargets();
std::string targetName(const Target& target);

int codeOf(const Raw& value);

}  // namespace krm5830ctl
