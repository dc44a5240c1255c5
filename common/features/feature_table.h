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

// How the dialog program shows a field: its label, and for a field of named
// codes its selector's items and its read-out's texts, both by code (the two
// differ in places: "1Min" and "1 Min"). A code outside them shows as
// "Undefined", a failed read as "?".
struct Caption {
    std::string label = {};              // "WDT :"; empty where the dialog has none
    std::vector<std::string> items = {};     // selector texts; empty when there is no selector
    std::vector<std::string> readouts = {};  // read-out texts; empty when they are the items
    std::string format = {};                 // a number's read-out ("%d Sec")

    const std::vector<std::string>& readoutTexts() const { return readouts.empty() ? items : readouts; }
};

// A Set button of the dialog program: its caption, the fields it writes and
// the reports it gives in the status line.
struct SetButton {
    std::string caption;              // "Set WDT"
    std::vector<std::string> fields;  // field names
    std::string success;              // "Set Watchdog Control success."
    std::string failure;              // "Set Watchdog Control failed!!!"
};

struct Field {
    std::string name;      // as typed on the command line
    std::string jsonKey;   // key inside the feature's JSON object
    const Codec* codec;    // null for text values
    bool alias = false;    // reachable by its own name: `set led1 green`
    bool bare = false;     // takes a bare value: `set watchdog on 30`
    Caption caption = {};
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
    std::string page = {};         // the dialog's page that shows it ("System 2"); empty: none
    std::string group = {};        // the group box it is in ("Watchdog Timer")
    std::vector<SetButton> buttons = {};  // the dialog's Set buttons for it, in page order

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
