// SPDX-License-Identifier: MIT
// set, load-defaults and save.
#include <krm5830.h>

#include <algorithm>
#include <memory>

#include "commands.h"
#include "device.h"
#include "feature_table.h"
#include "render.h"
#include "set_request.h"

namespace krm5830ctl {

namespace {

// What one `set` subcommand received, before any of it is checked.
struct SetArgs {
    std::vector<std::string> items;   // FIELD=VALUE or bare values
    // Shares its index with feature.fields and optionValues. A null entry makes parseArgs() skip
    // that field.
    std::vector<CLI::Option*> options;  // --FIELD VALUE, by field (null when the field has none)
    std::vector<std::string> optionValues;
    bool enable = false, disable = false;
};

[[noreturn]] void usage(const std::string& message) { throw CtlError(ExitStatus::Usage, message); }

// Feeds one Assigner from all the ways a value can be given, in the order options, enable flags,
// then positional items, and returns the codes it collected. Giving nothing at all is a usage
// error.
Codes parseArgs(const Target& target, const SetArgs& args) {
    Assigner assigner(target);
    const Feature& feature = *target.feature;
    for (size_t i = 0; i < args.options.size(); ++i)
        if (args.options[i] && args.options[i]->count() > 0) assigner.named(feature.fields[i].name, args.optionValues[i]);
    if (args.enable || args.disable) assigner.named("enable", args.enable ? "on" : "off");
    // A one-field feature's value may come as several words, as `get` shows it
    // ("11.5/10.5 (24V: 23.0/21.0)") and an unquoted $(krm5830ctl get ...) passes it.
    std::vector<std::string> items = args.items;
    const bool anyNamed = std::ranges::any_of(items, [](const std::string& w) { return w.find('=') != w.npos; });
    if (feature.fields.size() == 1 && items.size() > 1 && !anyNamed) {
        std::string joined;
        // The shell splits the reading shown above into "11.5/10.5", "(24V:" and "23.0/21.0)".
        // Joining them with single spaces restores the text. A word containing '=' turns this off,
        // since the items are then separate assignments.
        for (const auto& word : items) joined += (joined.empty() ? "" : " ") + word;
        items = {joined};
    }
    for (const auto& item : items) assigner.item(item);
    if (assigner.codes().empty())
        usage(assigner.context() + "nothing to set; see 'krm5830ctl set " + targetName(target) + " --help'");
    return assigner.codes();
}

// The Session is constructed before applySet() and stays alive until the function returns.
ExitStatus runSet(const Target& target, const Codes& codes) {
    Session session;
    applySet(target, codes);
    return ExitStatus::Ok;
}

std::string fieldHelp(const Feature& f, std::optional<size_t> only) {
    std::string out = "Values:\n";
    for (size_t i = 0; i < f.fields.size(); ++i) {
        if (!f.writable(i) || (only && *only != i)) continue;
        std::string name = f.fields[i].name;
        // Pads names to a column of 16 with at least two spaces after them: a 6-letter name grows
        // to 16 characters, a 15-letter one to 17.
        name.resize(std::max<size_t>(name.size() + 2, 16), ' ');
        out += "  " + name + f.fields[i].codec->accepted() + "\n";
    }
    return out;
}

// Builds the subcommand for one settable target. CLI11 fills a shared SetArgs while parsing, and
// the callback turns it into codes and stores the work to be done in action.
void addTarget(CLI::App& set, const Target& target, Action& action) {
    const Feature& feature = *target.feature;
    const std::string description =
        target.field ? "in " + feature.name + ": " + feature.fields[*target.field].codec->accepted() : feature.help;
    auto* cmd = set.add_subcommand(targetName(target), description);
    if (target.field) cmd->group("Fields reachable by their own name");
    // Shared ownership is needed because CLI11 writes to these fields after this function has
    // returned. The copy held by the callback keeps them alive.
    auto args = std::make_shared<SetArgs>();
    args->options.assign(feature.fields.size(), nullptr);
    // Sized before any option is added, because add_option() binds to the individual strings.
    // Resizing later could move them and leave the options writing to freed memory.
    args->optionValues.resize(feature.fields.size());
    std::string bareFields;
    for (size_t i = 0; i < feature.fields.size(); ++i)
        if (feature.fields[i].bare && feature.writable(i)) bareFields += (bareFields.empty() ? "" : ", ") + feature.fields[i].name;
    const std::string valueHelp = target.field       ? "The new value"
                                  : bareFields.empty() ? "FIELD=VALUE for any of: " + fieldList(feature)
                                                       : "FIELD=VALUE, or a bare VALUE for: " + bareFields;
    cmd->add_option("VALUE", args->items, valueHelp)->type_name("");
    // A target that is one field takes its value positionally and gets no per-field options.
    if (!target.field) {
        for (size_t i = 0; i < feature.fields.size(); ++i) {
            if (!feature.writable(i)) continue;
            const Field& field = feature.fields[i];
            // The "enable" field gets a pair of flags instead of an option with a value. Its entry
            // in options stays null, and parseArgs() reads the two booleans instead.
            if (field.name == "enable") {
                auto* on = cmd->add_flag("--enable", args->enable, "Same as enable=on");
                cmd->add_flag("--disable", args->disable, "Same as enable=off")->excludes(on);
                continue;
            }
            args->options[i] = cmd->add_option("--" + field.name, args->optionValues[i], "Same as " + field.name + "=VALUE")
                                   ->type_name("VALUE");
        }
    }
    cmd->footer(fieldHelp(feature, target.field));
    // The values are parsed in the callback, so a usage error is raised before runSet() opens a
    // Session. action is held by reference and must outlive the parse; target is copied, so the
    // caller's loop variable need not.
    cmd->callback([&action, target, args] {
        const Codes codes = parseArgs(target, *args);
        action = [target, codes] { return runSet(target, codes); };
    });
}

std::string settableList() {
    std::string out;
    for (const auto& t : allTargets())
        if (t.field ? t.feature->writable(*t.field) : t.feature->writable()) out += (out.empty() ? "" : ", ") + targetName(t);
    return out;
}

// `set` without a settable feature: say which names are accepted.
void rejectTarget(const std::vector<std::string>& words) {
    if (words.empty()) usage("set: name what to set: " + settableList());
    // A name that findTarget() knows but that has no subcommand here is one without a writable
    // field, hence the separate message.
    if (findTarget(words.front())) usage("set: " + words.front() + " is read-only; settable: " + settableList());
    usage("set: unknown feature '" + words.front() + "'; settable: " + settableList());
}

}  // namespace

void addSetCommand(CLI::App& app, Action& action) {
    auto* set = app.add_subcommand("set", "Change a setting; fields not given keep their values");
    // Zero subcommands are allowed so that a missing or unknown name reaches the callback below,
    // which can list the settable names.
    set->require_subcommand(0, 1);
    // The option writes into this vector during parsing, and the callback's copy of the pointer
    // keeps it alive until then.
    auto stray = std::make_shared<std::vector<std::string>>();
    set->add_option("FEATURE", *stray)->group("");  // only reached by names that are not settable
    set->callback([set, stray] {
        // This callback also runs after a valid subcommand, so it must reject just when none was
        // chosen.
        if (set->get_subcommands().empty()) rejectTarget(*stray);
    });
    set->footer("Examples:\n  krm5830ctl set watchdog --enable --timeout 30\n  krm5830ctl set led1 green\n"
                "  krm5830ctl set sim wwan2=2\n  krm5830ctl set startup-shutdown 12.0/11.0\n"
                "  krm5830ctl set rtc-wakeup 06:30:00 on");
    for (const auto& target : allTargets()) {
        const bool writable = target.field ? target.feature->writable(*target.field) : target.feature->writable();
        if (writable) addTarget(*set, target, action);
    }
}

void addWholeConfigCommands(CLI::App& app, Action& action) {
    // Both lambdas hold a reference to the list's element, so the list has to live until the
    // action has run.
    for (const auto& command : wholeConfigCommands())
        app.add_subcommand(command.name, command.help)->callback([&action, &command] {
            action = [&command] {
                Session session;
                runWholeConfigCommand(command);
                return ExitStatus::Ok;
            };
        });
}

}  // namespace krm5830ctl
