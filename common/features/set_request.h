/* SPDX-License-Identifier: MIT */
// A change of settings as users write it (FIELD=VALUE or bare values), checked
// against the feature table before anything is sent, then written.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "feature_table.h"

namespace krm5830ctl {

using Codes = std::map<size_t, int>;  // field -> code to write

// The writable fields of `feature`, comma-separated.
std::string fieldList(const Feature& feature);

// Collects the codes of one `set`; every mistake throws CtlError(Usage)
// with a message that names the accepted values.
class Assigner {
public:
    explicit Assigner(const Target& target) : target_(target), feature_(*target.feature) {}

    // A value for the field named `fieldName`.
    void named(const std::string& fieldName, const std::string& value);
    // A value without a field name: for the first bare field that takes it.
    void bare(const std::string& value);
    // FIELD=VALUE, or a bare value.
    void item(const std::string& item);

    const Codes& codes() const { return codes_; }

    std::string context() const { return "set " + targetName(target_) + ": "; }

private:
    std::string describe(size_t i, bool named) const;
    void assign(size_t i, const std::string& value);

    Target target_;
    const Feature& feature_;
    Codes codes_;
};

// Writes the given fields over an open session. A library call that writes
// more fields than were given takes the others from the device, read just
// before, so that they keep their values (another program's change among
// them). A failed read sends nothing. Throws CtlError.
void applySet(const Target& target, const Codes& codes);

// Commands on the whole configuration: load-defaults and save.
struct WholeConfigCommand {
    const char* name;
    const char* help;
    const char* caption;  // the dialog program's button
    int (*call)();
    const char* function;
    // The dialog's reports in its status line and its message boxes.
    const char* success;
    const char* failure;
    const char* doneMessage;
    const char* failedMessage;
};

const std::vector<WholeConfigCommand>& wholeConfigCommands();
const WholeConfigCommand* findWholeConfigCommand(std::string_view name);
// Runs it over an open session; throws CtlError ("save: refused by ...").
void runWholeConfigCommand(const WholeConfigCommand& command);

// applySet in its two halves, for a caller that makes the calls itself:
// whether the write needs the feature's values read first, and the write of
// `codes` merged into `current` (that read; ignored when none is needed).
bool needsCurrent(const Target& target, const Codes& codes);
void writeSet(const Target& target, const Codes& codes, Values current);

}  // namespace krm5830ctl
