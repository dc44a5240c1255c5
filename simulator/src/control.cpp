// SPDX-License-Identifier: MIT
#include "control.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>

#include "number.h"

namespace krm5830::sim {

namespace {

using Args = std::vector<std::string_view>;

// Upper bounds on the counts and delays one control line may ask for. They also appear in the
// error reply, so changing one here changes both the check and its message.
constexpr long kMaxRepeat = 1000000;
constexpr long kMaxAlarmBurst = 10000;
constexpr long kMaxDelayMs = 60000;

// An empty text gives a bare "OK" with no trailing space; "126" gives "OK 126".
std::string ok(const std::string& text = {}) { return text.empty() ? "OK" : "OK " + text; }
std::string err(const std::string& reason) { return "ERR " + reason; }

// Callers pass the same bounds they gave the parser, so the range in the reply is the one that was
// enforced. Keep the two pairs equal when changing either.
std::string badNumber(std::string_view text, long min, long max) {
    return err("bad number '" + std::string(text) + "' (" + std::to_string(min) + ".." + std::to_string(max) + ")");
}

// The words are views into the caller's line, not copies, so that text must outlive them. Runs of
// blanks count as one separator and a carriage return is a blank: " set  gsensor 45 8\r" gives
// four words, and a blank line gives none.
Args split(std::string_view line) {
    Args words;
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t start = line.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos) break;
        // The last word has no blank after it, so the search returns npos, the largest size_t; the
        // minimum turns that into the end of the line.
        const size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    return words;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Two hex digits and the terminator need three of these four bytes.
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!text.empty()) text += ' ';
        text += buf;
    }
    return text;
}

// ---- get / set -----------------------------------------------------------

constexpr std::string_view kGsensor = "gsensor";

// The register form is taken only with exactly two words. "get gsensor" alone goes on to the field
// lookup like any other name.
std::string getValue(const Args& a, ControlTarget& t) {
    if (a.size() == 2 && a[0] == kGsensor) {
        auto reg = parseNumberIn(a[1], 0, kGsensorLastRegister);
        if (!reg) return badNumber(a[1], 0, kGsensorLastRegister);
        return ok(std::to_string(t.state().gsensor[static_cast<size_t>(*reg)]));
    }
    if (a.size() != 1) return err("usage: get NAME | get gsensor REG");
    const FieldInfo* field = findField(a[0]);
    if (!field) return err("unknown name '" + std::string(a[0]) + "' (see: names)");
    return ok(std::to_string(t.state()[field->field]));
}

// Each check comes before the write it guards, so an ERR reply means the state was left as it was.
std::string setValue(const Args& a, ControlTarget& t) {
    if (a.size() == 3 && a[0] == kGsensor) {
        auto reg = parseNumberIn(a[1], 0, kGsensorLastRegister);
        if (!reg) return badNumber(a[1], 0, kGsensorLastRegister);
        auto value = parseNumberIn(a[2], 0, 255);
        if (!value) return badNumber(a[2], 0, 255);
        // Both casts are lossless because the register and the value were range-checked just
        // above.
        t.state().gsensor[static_cast<size_t>(*reg)] = static_cast<uint8_t>(*value);
        return ok();
    }
    if (a.size() != 2) return err("usage: set NAME VALUE | set gsensor REG VALUE");
    const FieldInfo* field = findField(a[0]);
    if (!field) return err("unknown name '" + std::string(a[0]) + "' (see: names)");
    // The limits come from the field's own table entry, so one handler serves fields of different
    // widths.
    auto value = parseNumberIn(a[1], field->min, field->max);
    if (!value) return badNumber(a[1], field->min, field->max);
    t.state()[field->field] = *value;
    return ok();
}

std::string listNames(const Args& a, ControlTarget&) {
    if (!a.empty()) return err("usage: names");
    std::string names;
    for (const FieldInfo& f : fieldTable()) names += std::string(f.name) + " ";
    // The sensor registers are an array outside the field table, so their name is added by hand.
    // Each field name already brought its own trailing space.
    return ok(names + std::string(kGsensor));
}

// ---- alarms and faults ---------------------------------------------------

// Optional trailing count argument at `index`, 1 when absent.
std::optional<long> countAt(const Args& a, size_t index, long max) {
    if (a.size() <= index) return 1;
    return parseNumberIn(a[index], 1, max);
}

std::string alarm(const Args& a, ControlTarget& t) {
    if (a.empty() || a.size() > 2) return err("usage: alarm VALUE [COUNT]");
    auto value = parseNumberIn(a[0], 0, 255);
    if (!value) return badNumber(a[0], 0, 255);
    auto count = countAt(a, 1, kMaxAlarmBurst);
    // This can fail only when a count word was given, since an absent one yields 1; a[1] therefore
    // exists here.
    if (!count) return badNumber(a[1], 1, kMaxAlarmBurst);
    for (long i = 0; i < *count; ++i) t.sendAlarm(static_cast<uint8_t>(*value));
    return ok();
}

struct FaultSpec {
    std::string_view name;
    FaultKind kind;
    // Doubles as the parameter's upper limit and as the sign that the fault takes one.
    long paramMax;  // 0: no parameter
};

constexpr FaultSpec kFaultSpecs[] = {
    {"noreply", FaultKind::NoReply, 0}, {"badcount", FaultKind::BadCount, 0},
    {"badcrc", FaultKind::BadCrc, 0},   {"noise", FaultKind::Noise, 0},
    {"duplicate", FaultKind::Duplicate, 0}, {"delay", FaultKind::Delay, kMaxDelayMs},
    {"ack", FaultKind::Ack, 255},
};

// Words are checked in full before anything is armed. "clear" and "hangup" act at once and are not
// in the table, so with extra words, as in "clear 3", they fall through to the usage reply.
std::string fault(const Args& a, ControlTarget& t) {
    const char* usage =
        "usage: fault noreply|badcount|badcrc|noise|duplicate [N] | fault delay MS [N] | fault ack VALUE [N] | "
        "fault hangup | fault clear";
    if (a.empty()) return err(usage);
    if (a[0] == "clear" && a.size() == 1) {
        t.faults().clear();
        return ok();
    }
    if (a[0] == "hangup" && a.size() == 1) {
        const std::string failed = t.hangup();
        // An empty string from hangup means success. The path is asked for afterwards, so the
        // reply names the newly opened line.
        return failed.empty() ? ok(t.portPath()) : err(failed);
    }
    auto fault = std::find_if(std::begin(kFaultSpecs), std::end(kFaultSpecs),
                             [&](const FaultSpec& s) { return s.name == a[0]; });
    if (fault == std::end(kFaultSpecs)) return err(usage);
    // Zero or one, and it shifts the place of the count. "delay 500 3" has params 1, so two or
    // three words are accepted, a[1] is 500 and a[2] the count. "noise 3" has params 0, so a[1] is
    // the count.
    const size_t params = fault->paramMax ? 1 : 0;
    if (a.size() < 1 + params || a.size() > 2 + params) return err(usage);
    long param = 0;
    if (params) {
        auto value = parseNumberIn(a[1], 0, fault->paramMax);
        if (!value) return badNumber(a[1], 0, fault->paramMax);
        param = *value;
    }
    auto count = countAt(a, 1 + params, kMaxRepeat);
    if (!count) return badNumber(a[1 + params], 1, kMaxRepeat);
    t.faults().arm(fault->kind, *count, param);
    return ok();
}

// ---- the rest ------------------------------------------------------------

std::string silent(const Args& a, ControlTarget& t) {
    if (a.size() != 1 || (a[0] != "on" && a[0] != "off")) return err("usage: silent on|off");
    t.setSilent(a[0] == "on");
    return ok();
}

// Commands without arguments that only report or act.
using Simple = std::function<std::string(ControlTarget&)>;

std::string simple(const Args& a, ControlTarget& t, std::string_view name, const Simple& run) {
    if (!a.empty()) return err("usage: " + std::string(name));
    return run(t);
}

struct Verb {
    std::string_view name;
    std::function<std::string(const Args&, ControlTarget&)> run;
};

// The name is captured as a view, so it must refer to text that lasts as long as the table, as
// string literals do.
Verb simpleVerb(std::string_view name, Simple run) {
    return {name, [name, run](const Args& a, ControlTarget& t) { return simple(a, t, name, run); }};
}

// Built once, on the first call, and constant from then on, so iterators into it stay valid
// between calls.
const std::vector<Verb>& verbs() {
    static const std::vector<Verb> table = {
        {"get", getValue},
        {"set", setValue},
        {"names", listNames},
        {"alarm", alarm},
        {"fault", fault},
        {"silent", silent},
        simpleVerb("frames", [](ControlTarget& t) { return ok(std::to_string(t.stats().frames)); }),
        simpleVerb("bytes", [](ControlTarget& t) { return ok(std::to_string(t.stats().bytes)); }),
        simpleVerb("last",
                   [](ControlTarget& t) {
                       return t.stats().last.empty() ? err("no request received") : ok(hexBytes(t.stats().last));
                   }),
        simpleVerb("port", [](ControlTarget& t) { return ok(t.portPath()); }),
        simpleVerb("reset",
                   [](ControlTarget& t) {
                       t.reset();
                       return ok();
                   }),
        simpleVerb("quit",
                   [](ControlTarget& t) {
                       t.quit();
                       return ok();
                   }),
        simpleVerb("help",
                   [](ControlTarget&) {
                       std::string names;
                       // Calling verbs() from inside its own table works because this body runs
                       // only on a "help" line, after the table is complete.
                       for (const Verb& v : verbs()) names += " " + std::string(v.name);
                       return ok("commands:" + names);
                   }),
    };
    return table;
}

}  // namespace

// Splits the line, picks the verb by its first word and hands the rest to that verb's handler,
// which returns the whole reply. Names must match exactly, including case.
std::string runControlLine(std::string_view line, ControlTarget& target) {
    Args words = split(line);
    if (words.empty()) return err("empty command");
    auto verb = std::find_if(verbs().begin(), verbs().end(), [&](const Verb& v) { return v.name == words[0]; });
    if (verb == verbs().end()) return err("unknown command '" + std::string(words[0]) + "' (see: help)");
    // Handlers count their arguments from a[0], so the verb itself is removed. The iterator points
    // into the table, not into the words, and survives this.
    words.erase(words.begin());
    return verb->run(words, target);
}

}  // namespace krm5830::sim
