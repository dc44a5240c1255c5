// SPDX-License-Identifier: MIT
// set, load-defaults and save.
#include <krm5830.h>

#include <map>
#include <memory>

#include "commands.h"
#include "device.h"
#include "feature_table.h"
#include "render.h"

namespace krm5830ctl {

namespace {

// What one `set` subcommand received, before any of it is checked.
struct SetArgs {
    std::vector<std::string> items;   // FIELD=VALUE or bare values
    std::vector<CLI::Option*> options;  // --FIELD VALUE, by field (null when the field has none)
    std::vector<std::string> optionValues;
    bool enable = false, disable = false;
};

using Codes = std::map<size_t, int>;  // field -> code to write

[[noreturn]] void usage(const std::string& message) { throw CtlError(ExitStatus::Usage, message); }

std::string fieldList(const Feature& f) {
    std::string out;
    for (size_t i = 0; i < f.fields.size(); ++i)
        if (f.writable(i)) out += (out.empty() ? "" : ", ") + f.fields[i].name;
    return out;
}

class Assigner {
public:
    explicit Assigner(const Target& target) : target_(target), feature_(*target.feature) {}

    void named(const std::string& fieldName, const std::string& value) {
        const auto index = feature_.fieldIndex(fieldName);
        if (!index || !feature_.writable(*index) || (target_.field && *index != *target_.field)) {
            if (index && !feature_.writable(*index)) usage(context() + fieldName + " cannot be set");
            usage(context() + "unknown field '" + fieldName + "'; fields: " +
                  (target_.field ? feature_.fields[*target_.field].name : fieldList(feature_)));
        }
        assign(*index, value);
    }

    void bare(const std::string& value) {
        std::vector<size_t> candidates;
        if (target_.field)
            candidates.push_back(*target_.field);
        else
            for (size_t i = 0; i < feature_.fields.size(); ++i)
                if (feature_.fields[i].bare && feature_.writable(i)) candidates.push_back(i);
        if (candidates.empty())
            usage(context() + "give values as FIELD=VALUE (fields: " + fieldList(feature_) + ")");
        std::string expected;
        for (const size_t i : candidates) {
            if (!feature_.fields[i].codec->parse(value)) {
                expected += (expected.empty() ? "" : "; ") + describe(i, candidates.size() > 1);
                continue;
            }
            if (!codes_.count(i)) return assign(i, value);
            usage(context() + feature_.fields[i].name + " is given twice");
        }
        usage(context() + "invalid value '" + value + "': " + (candidates.size() > 1 ? "" : "expected ") + expected);
    }

    const Codes& codes() const { return codes_; }

    std::string context() const { return "set " + targetName(target_) + ": "; }

private:
    std::string describe(size_t i, bool named) const {
        const Field& f = feature_.fields[i];
        return (named ? f.name + " takes " : "") + f.codec->accepted();
    }

    void assign(size_t i, const std::string& value) {
        const Field& f = feature_.fields[i];
        if (codes_.count(i)) usage(context() + f.name + " is given twice");
        const auto code = f.codec->parse(value);
        if (!code) usage(context() + "invalid value '" + value + "' for " + f.name + ": expected " + f.codec->accepted());
        codes_[i] = *code;
    }

    Target target_;
    const Feature& feature_;
    Codes codes_;
};

Codes parseArgs(const Target& target, const SetArgs& args) {
    Assigner assigner(target);
    const Feature& feature = *target.feature;
    for (size_t i = 0; i < args.options.size(); ++i)
        if (args.options[i] && args.options[i]->count() > 0) assigner.named(feature.fields[i].name, args.optionValues[i]);
    if (args.enable || args.disable) assigner.named("enable", args.enable ? "on" : "off");
    for (const auto& item : args.items) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            assigner.named(item.substr(0, eq), item.substr(eq + 1));
        else
            assigner.bare(item);
    }
    if (assigner.codes().empty())
        usage(assigner.context() + "nothing to set; see 'krm5830ctl set " + targetName(target) + " --help'");
    return assigner.codes();
}

// Writes the given fields. A library call that writes more fields than were
// given takes the others from the device, so that they keep their values.
ExitStatus runSet(const Target& target, const Codes& codes) {
    const Feature& feature = *target.feature;
    std::vector<const SetStep*> steps;
    bool needCurrent = false;
    for (const auto& step : feature.steps) {
        bool touched = false, partial = false;
        for (const size_t f : step.fields) (codes.count(f) ? touched : partial) = true;
        if (touched) steps.push_back(&step);
        needCurrent = needCurrent || (touched && partial);
    }

    Session session;
    const std::string context = "set " + targetName(target) + ": ";
    Values values = needCurrent ? inContext(context, feature.read) : Values(feature.fields.size(), 0);
    for (const auto* step : steps)
        for (const size_t f : step->fields) {
            if (codes.count(f)) continue;
            const Field& field = feature.fields[f];
            if (!field.codec->accepts(codeOf(values[f])))
                usage(context + "the MCU reports " + field.name + "=" + fieldText(field, values[f]) +
                      ", which cannot be written back; give " + field.name + " as well");
        }
    for (const auto& [f, code] : codes) values[f] = code;
    for (const auto* step : steps) inContext(context, [&] { step->apply(values); });
    return ExitStatus::Ok;
}

std::string fieldHelp(const Feature& f, std::optional<size_t> only) {
    std::string out = "Values:\n";
    for (size_t i = 0; i < f.fields.size(); ++i) {
        if (!f.writable(i) || (only && *only != i)) continue;
        std::string name = f.fields[i].name;
        name.resize(std::max<size_t>(name.size() + 2, 16), ' ');
        out += "  " + name + f.fields[i].codec->accepted() + "\n";
    }
    return out;
}

void addTarget(CLI::App& set, const Target& target, Action& action) {
    const Feature& feature = *target.feature;
    const std::string description =
        target.field ? "in " + feature.name + ": " + feature.fields[*target.field].codec->accepted() : feature.help;
    auto* cmd = set.add_subcommand(targetName(target), description);
    if (target.field) cmd->group("Fields reachable by their own name");
    auto args = std::make_shared<SetArgs>();
    args->options.assign(feature.fields.size(), nullptr);
    args->optionValues.resize(feature.fields.size());
    std::string bareFields;
    for (size_t i = 0; i < feature.fields.size(); ++i)
        if (feature.fields[i].bare && feature.writable(i)) bareFields += (bareFields.empty() ? "" : ", ") + feature.fields[i].name;
    const std::string valueHelp = target.field       ? "The new value"
                                  : bareFields.empty() ? "FIELD=VALUE for any of: " + fieldList(feature)
                                                       : "FIELD=VALUE, or a bare VALUE for: " + bareFields;
    cmd->add_option("VALUE", args->items, valueHelp)->type_name("");
    if (!target.field) {
        for (size_t i = 0; i < feature.fields.size(); ++i) {
            if (!feature.writable(i)) continue;
            const Field& field = feature.fields[i];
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
    cmd->callback([&action, target, args] {
        const Codes codes = parseArgs(target, *args);
        action = [target, codes] { return runSet(target, codes); };
    });
}

ExitStatus runWholeConfig(const std::string& command, int (*call)(), const char* function) {
    Session session;
    inContext(command + ": ", [&] { expectSet(call(), function); });
    return ExitStatus::Ok;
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
    if (findTarget(words.front())) usage("set: " + words.front() + " is read-only; settable: " + settableList());
    usage("set: unknown feature '" + words.front() + "'; settable: " + settableList());
}

}  // namespace

void addSetCommand(CLI::App& app, Action& action) {
    auto* set = app.add_subcommand("set", "Change a setting; fields not given keep their values");
    set->require_subcommand(0, 1);
    auto stray = std::make_shared<std::vector<std::string>>();
    set->add_option("FEATURE", *stray)->group("");  // only reached by names that are not settable
    set->callback([set, stray] {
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
    app.add_subcommand("load-defaults", "Restore the MCU's factory settings")->callback([&action] {
        action = [] { return runWholeConfig("load-defaults", SetLoadDefault, "SetLoadDefault"); };
    });
    app.add_subcommand("save",
                       "Store the current settings in the MCU's flash (startup/shutdown voltage, power on/off delay "
                       "timer, WWAN, wake-on-LAN, RTC wake-up timer)")
        ->callback([&action] { action = [] { return runWholeConfig("save", SetFlashUpdate, "SetFlashUpdate"); }; });
}

}  // namespace krm5830ctl
