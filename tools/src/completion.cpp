// SPDX-License-Identifier: MIT
// The candidates for the word being typed, for the bash
// completion script. Walks the command-line tree itself and the feature
// table, so that new commands and features complete without script changes.
#include <algorithm>
#include <iostream>

#include "commands.h"
#include "feature_table.h"
#include "gsensor_registers.h"

namespace krm5830ctl {

namespace {

// Printed alone: the script completes file names instead.
constexpr const char* kFiles = "__files__";

// CLI11 gives a plain flag a type size of 0.
bool takesValue(const CLI::Option* option) { return option->get_type_size() != 0; }

// Searches from `node` up through its parents, so an option of the root is also found after a
// subcommand. CLI11 stores long names without dashes, hence the substr(2).
const CLI::Option* findOption(const CLI::App* node, const std::string& name) {
    for (; node; node = node->get_parent())
        for (const CLI::Option* option : node->get_options())
            if (option->check_lname(name.size() > 2 ? name.substr(2) : "") && name.starts_with("--")) return option;
    return nullptr;
}

// An unknown field, or one without a codec, has no words to offer and gives an empty list.
std::vector<std::string> valueWords(const Target& target, const std::string& fieldName) {
    const auto index = target.feature->fieldIndex(fieldName);
    if (!index || !target.feature->fields[*index].codec) return {};
    return target.feature->fields[*index].codec->words();
}

// Values the positional arguments of `path` take.
std::vector<std::string> positionalWords(const std::vector<std::string>& path, const std::string& current) {
    std::vector<std::string> out;
    if (path.size() == 1 && path[0] == "get") {
        for (const auto& t : allTargets()) out.push_back(targetName(t));
    } else if (path.size() == 2 && path[0] == "gsensor" && (path[1] == "read" || path[1] == "write")) {
        for (const auto& r : kGsensorRegisters) out.push_back(r.name);
    } else if (path.size() == 2 && path[0] == "set") {
        const auto target = findTarget(path[1]);
        if (!target) return out;
        // The target stands for a single field, so its values are offered directly, without a
        // "name=" prefix.
        if (target->field) return valueWords(*target, target->feature->fields[*target->field].name);
        // The candidates repeat the typed "name=" because they replace the whole word: for "a=x"
        // each value of field `a` comes back as "a=" plus the value.
        if (const size_t eq = current.find('='); eq != std::string::npos) {
            for (const auto& w : valueWords(*target, current.substr(0, eq))) out.push_back(current.substr(0, eq + 1) + w);
            return out;
        }
        const Feature& f = *target->feature;
        for (size_t i = 0; i < f.fields.size(); ++i) {
            if (!f.writable(i)) continue;
            // With a single field the name is not needed to tell values apart. A `bare` field also
            // offers its values without a name.
            if (f.fields.size() > 1) out.push_back(f.fields[i].name + "=");
            if (f.fields[i].bare)
                for (const auto& w : valueWords(*target, f.fields[i].name)) out.push_back(w);
        }
    }
    return out;
}

// The last word is the one being typed; the words before it only fix the place in the command
// tree. Candidates are not narrowed to the typed prefix here.
std::vector<std::string> complete(const CLI::App& root, const std::vector<std::string>& words) {
    const CLI::App* node = &root;
    std::vector<std::string> path;
    const std::string current = words.empty() ? "" : words.back();
    const std::string previous = words.size() >= 2 ? words[words.size() - 2] : "";
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const auto& w = words[i];
        if (w.starts_with("-")) {
            // Skips the option's value too, so that in "--port get" the word "get" is not taken
            // for the subcommand.
            if (const CLI::Option* option = findOption(node, w); option && takesValue(option)) ++i;
            continue;
        }
        // The empty filter makes CLI11 return every subcommand, not just the parsed ones. A word
        // that matches none is an argument and leaves `path` unchanged.
        for (const CLI::App* sub : node->get_subcommands({}))
            if (sub->get_name() == w) {
                node = sub;
                path.push_back(w);
                break;
            }
    }
    // The word being typed is this option's value, so nothing else is offered, even when no words
    // are known for it.
    if (const CLI::Option* option = findOption(node, previous); option && takesValue(option)) {
        if (option->get_name() == "--port") return {kFiles};
        if (path.size() == 2 && path[0] == "set")
            if (const auto target = findTarget(path[1])) return valueWords(*target, previous.substr(2));
        return {};
    }
    std::vector<std::string> out;
    if (current.starts_with("-")) {
        // Options of the parents are valid here too. The check against `out` drops names that
        // recur on several levels.
        for (const CLI::App* n = node; n; n = n->get_parent())
            for (const CLI::Option* option : n->get_options())
                for (const auto& name : option->get_lnames())
                    if (std::find(out.begin(), out.end(), "--" + name) == out.end()) out.push_back("--" + name);
        return out;
    }
    // An empty group is how CLI11 hides a subcommand from help, so it is left out here as well.
    for (const CLI::App* sub : node->get_subcommands({}))
        if (!sub->get_group().empty()) out.push_back(sub->get_name());
    for (auto& w : positionalWords(path, current)) out.push_back(std::move(w));
    return out;
}

}  // namespace

void printCompletions(const CLI::App& app, const std::vector<std::string>& words) {
    for (const auto& candidate : complete(app, words)) std::cout << candidate << '\n';
}

}  // namespace krm5830ctl
