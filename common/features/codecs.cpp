// SPDX-License-Identifier: MIT
#include "codecs.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace krm5830ctl {

// Translates integer codes into display text and JSON, and typed words back into codes. Named
// codecs search a small table in both directions, number codecs check a range, and the time codec
// packs three fields into one int. Input that fits nothing yields nullopt rather than an
// exception, so callers decide how to report it. The constants in kinds at the end are the shared
// instances, and where a codec is built from a list, the position in that list is the code.
std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::optional<long> parseInteger(std::string_view s) {
    long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end check rejects trailing text such as "12x". A number too large for long comes back as
    // an error in ec, and from_chars accepts neither leading blanks nor a plus sign.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

namespace {

std::string withoutBlanks(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

// The format must take exactly one argument of type Number, such as %d for int or %.1f for double.
// Results longer than 63 characters are cut.
template <typename Number>
std::string formatted(const std::string& format, Number value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format.c_str(), value);
    return buffer;
}

// A code the tables do not name, shown so that it can still be reported.
std::string undefinedText(int code) { return "undefined(" + std::to_string(code) + ")"; }

}  // namespace

NamedCodec::NamedCodec(std::vector<NamedCode> names, bool numeric)
    : names_(std::move(names)), numeric_(numeric) {}

// The pointer leads into names_, so it is valid only as long as the codec itself.
const NamedCode* NamedCodec::find(int code) const {
    for (const auto& n : names_)
        if (n.code == code) return &n;
    return nullptr;
}

std::string NamedCodec::text(int code) const {
    const NamedCode* n = find(code);
    return n ? n->name : undefinedText(code);
}

Json NamedCodec::json(int code) const {
    const NamedCode* n = find(code);
    return n ? n->json : Json(code);
}

std::optional<int> NamedCodec::parse(std::string_view word) const {
    // Blanks and case are removed on both sides of the comparison, so "SIM 1" matches the spelling
    // "sim1". Names are tried before bare codes.
    const std::string typed = lowered(withoutBlanks(word));
    for (const auto& n : names_) {
        if (typed == lowered(withoutBlanks(n.name))) return n.code;
        for (const auto& s : n.spellings)
            if (typed == lowered(withoutBlanks(s))) return n.code;
    }
    // Comparing the value with its int cast rejects numbers that would change when narrowed:
    // 4294967296 would otherwise turn into code 0. The code must also be in the table.
    if (numeric_)
        if (const auto number = parseInteger(typed); number && *number == static_cast<int>(*number) &&
                                                     find(static_cast<int>(*number)))
            return static_cast<int>(*number);
    return std::nullopt;
}

bool NamedCodec::accepts(int code) const { return find(code) != nullptr; }

std::string NamedCodec::accepted() const {
    std::string out;
    for (size_t i = 0; i < names_.size(); ++i) {
        if (i > 0) out += i + 1 == names_.size() ? " or " : ", ";
        out += names_[i].name;
    }
    // The range comes from the first and last entries, so a numeric table has to list its codes in
    // ascending order without gaps.
    if (numeric_ && !names_.empty())
        out += " (or the code " + std::to_string(names_.front().code) + "-" + std::to_string(names_.back().code) + ")";
    return out;
}

std::vector<std::string> NamedCodec::words() const {
    std::vector<std::string> out;
    for (const auto& n : names_) {
        // A name with a blank would be split into several words by a shell, so its spellings are
        // offered instead.
        if (n.name.find(' ') == std::string::npos)
            out.push_back(n.name);
        else
            out.insert(out.end(), n.spellings.begin(), n.spellings.end());
    }
    return out;
}

namespace {

// Picks the largest unit that divides evenly: 3600 gives "1h", 5400 gives "90min" and 90 gives
// "90s".
std::string durationName(int seconds) {
    if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + "min";
    return std::to_string(seconds) + "s";
}

std::vector<NamedCode> durationNames(const std::vector<int>& secondsByCode) {
    std::vector<NamedCode> names;
    for (size_t code = 0; code < secondsByCode.size(); ++code) {
        const std::string name = durationName(secondsByCode[code]);
        names.push_back({static_cast<int>(code), name, name});
    }
    return names;
}

// "5min", "5 Mins", "1 Hour", "20 sec", "90s" -> seconds.
std::optional<long> parseDuration(std::string_view word) {
    const std::string s = lowered(withoutBlanks(word));
    size_t digits = 0;
    while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
    // Without leading digits the substring is empty and parseInteger returns nullopt, so a bare
    // unit such as "min" is no duration.
    const auto number = parseInteger(std::string_view(s).substr(0, digits));
    // The cap bounds the product below: 1000000 hours is 3600000000 seconds, which a 64-bit long
    // holds.
    if (!number || *number > 1000000) return std::nullopt;
    const std::string unit = s.substr(digits);
    static const std::vector<std::pair<std::vector<std::string>, long>> units = {
        {{"s", "sec", "secs", "second", "seconds"}, 1},
        {{"m", "min", "mins", "minute", "minutes"}, 60},
        {{"h", "hr", "hrs", "hour", "hours"}, 3600},
    };
    for (const auto& [spellings, factor] : units)
        if (std::find(spellings.begin(), spellings.end(), unit) != spellings.end())
            return *number * factor;
    return std::nullopt;
}

}  // namespace

DurationCodec::DurationCodec(const std::vector<int>& secondsByCode)
    : NamedCodec(durationNames(secondsByCode), true), seconds_(secondsByCode) {}

std::optional<int> DurationCodec::parse(std::string_view word) const {
    // A number with a unit must equal a listed length: for delayOff, "5min" is 300 seconds and
    // gives code 2, while "2min" is refused. A bare "2" has no unit, so it falls through to the
    // base class and is read as code 2.
    if (const auto seconds = parseDuration(word)) {
        const auto it = std::find(seconds_.begin(), seconds_.end(), *seconds);
        if (it == seconds_.end()) return std::nullopt;
        return static_cast<int>(it - seconds_.begin());
    }
    return NamedCodec::parse(word);
}

namespace {

struct VoltagePairs {
    double start12, stop12, start24, stop24;
};
// The row index is the code, both in startupShutdownNames() and in parse(), so moving a row
// changes what its code means.
constexpr VoltagePairs kStartupShutdown[] = {
    {11.5, 10.5, 23.0, 21.0},
    {12.0, 11.0, 24.0, 22.0},
    {12.5, 11.0, 25.0, 22.0},
    {12.5, 11.5, 25.0, 23.0},
};

std::vector<NamedCode> startupShutdownNames() {
    std::vector<NamedCode> names;
    int code = 0;
    for (const auto& p : kStartupShutdown) {
        const std::string pair12 = formatted("%.1f", p.start12) + "/" + formatted("%.1f", p.stop12);
        const std::string pair24 = formatted("%.1f", p.start24) + "/" + formatted("%.1f", p.stop24);
        // Row 0 is shown as "11.5/10.5 (24V: 23.0/21.0)", while JSON gets only "11.5/10.5". Both
        // pairs are spellings, which is what words() offers.
        names.push_back({code++, pair12 + " (24V: " + pair24 + ")", pair12, {pair12, pair24}});
    }
    return names;
}

// Every decimal number in the text, ignoring units and separators.
std::vector<double> numbersIn(std::string_view s) {
    std::vector<double> out;
    for (size_t i = 0; i < s.size();) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
        double value = 0;
        // Conversion stops at a second dot, so "1.2.3" counts as the one number 1.2; the whole run
        // is skipped afterwards.
        std::from_chars(s.data() + i, s.data() + j, value);
        out.push_back(value);
        i = j;
    }
    return out;
}

bool same(double a, double b) { return std::fabs(a - b) < 0.01; }

}  // namespace

StartupShutdownCodec::StartupShutdownCodec() : NamedCodec(startupShutdownNames(), true) {}

std::optional<int> StartupShutdownCodec::parse(std::string_view word) const {
    // Without a slash the word can only be a bare code. With one, only the numbers count, so "12 V
    // / 11 V" gives code 1.
    if (word.find('/') == std::string_view::npos) return NamedCodec::parse(word);
    const auto n = numbersIn(word);
    for (int code = 0; code < 4; ++code) {
        const auto& p = kStartupShutdown[code];
        const bool is12 = n.size() >= 2 && same(n[0], p.start12) && same(n[1], p.stop12);
        const bool is24 = n.size() >= 2 && same(n[0], p.start24) && same(n[1], p.stop24);
        // Both numbers are compared because one alone is ambiguous: a 12.5 startup occurs in rows
        // 2 and 3.
        if (n.size() == 2 && (is12 || is24)) return code;
        // Five numbers are the full text as displayed, where the "24V" label adds a number of its
        // own: 11.5, 10.5, 24, 23.0, 21.0.
        if (n.size() == 5 && is12 && same(n[2], 24) && same(n[3], p.start24) && same(n[4], p.stop24)) return code;
    }
    return std::nullopt;
}

NumberCodec::NumberCodec(int min, int max, std::string unit, std::string format)
    : min_(min), max_(max), unit_(std::move(unit)), format_(std::move(format)) {}

std::string NumberCodec::text(int code) const { return formatted(format_, code) + unit_; }

Json NumberCodec::json(int code) const { return code; }

std::optional<int> NumberCodec::parse(std::string_view word) const {
    std::string s = lowered(withoutBlanks(word));
    // The word is already lower case, so unit_ must be lower case to match. The unit is dropped
    // only if something precedes it: "30s" becomes "30".
    if (!unit_.empty() && s.size() > unit_.size() && s.ends_with(unit_)) s.resize(s.size() - unit_.size());
    const auto number = parseInteger(s);
    if (!number || *number < min_ || *number > max_) return std::nullopt;
    return static_cast<int>(*number);
}

bool NumberCodec::accepts(int code) const { return code >= min_ && code <= max_; }

std::string NumberCodec::accepted() const {
    return "a number from " + std::to_string(min_) + " to " + std::to_string(max_) +
           (unit_.empty() ? "" : " (" + unit_ + ")");
}

// 12345 gives "12.3 V"; JSON is inherited and keeps the exact millivolts.
std::string VoltageCodec::text(int millivolts) const { return formatted("%.1f V", millivolts / 1000.0); }

std::string RevisionCodec::text(int code) const {
    if (code >= 0 && code < 26) return std::string(1, static_cast<char>('A' + code));
    return undefinedText(code);
}

Json RevisionCodec::json(int code) const {
    // Known revisions are JSON strings, "A" to "Z"; a code outside 0-25 stays a number.
    if (code >= 0 && code < 26) return text(code);
    return code;
}

namespace {

constexpr int kSecondsPerDay = 24 * 3600;
// Raw fields, one byte each (the MCU sends bytes), above every packed time.
constexpr int kRawTime = 1 << 24;

// Packed times end at 86399, far below kRawTime, so one comparison tells the two forms apart.
bool isRawTime(int code) { return code >= kRawTime; }

std::string rawTimeText(int code) {
    // The shift binds tighter than &, so each byte is moved down and then masked, which also drops
    // the marker bit.
    return std::to_string(code >> 16 & 0xFF) + ":" + std::to_string(code >> 8 & 0xFF) + ":" + std::to_string(code & 0xFF);
}

}  // namespace

int TimeOfDayCodec::fromDevice(int hour, int minute, int second) {
    if (hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59)
        return pack(hour, minute, second);
    // Clamping keeps a field from spilling into its neighbour's byte: 99, 99, 300 is kept as
    // 99:99:255.
    const auto byte = [](int field) { return std::clamp(field, 0, 255); };
    return kRawTime | byte(hour) << 16 | byte(minute) << 8 | byte(second);
}

std::string TimeOfDayCodec::text(int code) const {
    if (isRawTime(code)) return "undefined(" + rawTimeText(code) + ")";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", hour(code), minute(code), second(code));
    return buffer;
}

Json TimeOfDayCodec::json(int code) const { return isRawTime(code) ? rawTimeText(code) : text(code); }

std::optional<int> TimeOfDayCodec::parse(std::string_view word) const {
    std::vector<long> parts;
    size_t start = 0;
    while (true) {
        const size_t colon = word.find(':', start);
        // The last part runs to the end of the word. An empty part, as in "7:", fails in
        // parseInteger, and so do blanks, which are not stripped here.
        const auto part = parseInteger(word.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (!part) return std::nullopt;
        parts.push_back(*part);
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    // Missing seconds count as 0, so "07:30" packs to 27000.
    parts.resize(3, 0);
    if (parts[0] < 0 || parts[0] > 23 || parts[1] < 0 || parts[1] > 59 || parts[2] < 0 || parts[2] > 59)
        return std::nullopt;
    return pack(static_cast<int>(parts[0]), static_cast<int>(parts[1]), static_cast<int>(parts[2]));
}

bool TimeOfDayCodec::accepts(int code) const { return code >= 0 && code < kSecondsPerDay; }

std::string TimeOfDayCodec::accepted() const { return "a time of day HH:MM or HH:MM:SS, 00:00:00 to 23:59:59"; }

namespace kinds {

// A const object at namespace scope is private to its source file by default; the extern
// declarations in codecs.h give these external linkage.
const NamedCodec onOff({{0, "off", false, {"disable", "disabled", "false", "no"}},
                        {1, "on", true, {"enable", "enabled", "true", "yes"}}},
                       true);
const NamedCodec level({{0, "low", "low"}, {1, "high", "high"}}, true);
const NamedCodec ledColour({{0, "off", "off"}, {1, "orange", "orange"}, {2, "green", "green"}}, true);
// Bare codes stay off because the names are digits themselves: "1" means the first card, which is
// code 0.
const NamedCodec simCard({{0, "1", 1, {"sim1", "sim 1", "sim card 1"}}, {1, "2", 2, {"sim2", "sim 2", "sim card 2"}}},
                         false);
const NamedCodec slotMode({{0, "wwan", "wwan"}, {1, "wifi-bt", "wifi-bt"}}, false);
const NamedCodec powerType({{0, "9-48V", "9-48V"}, {1, "reserved(9-48V)", "reserved(9-48V)"}, {2, "24V", "24V"},
                            {3, "12V", "12V"}},
                           false);
// Reordering or inserting a length shifts the codes of those after it.
const DurationCodec delayOff({20, 60, 300, 600, 1800, 3600, 6 * 3600, 18 * 3600});
const DurationCodec delayOn({10, 30, 60, 300, 600, 900, 1800, 3600});
const StartupShutdownCodec startupShutdown;
const NumberCodec watchdogTimeout(3, 255, "s");
const NumberCodec byteValue(0, 255);
const NumberCodec mcuVersion(0, 255, "", "HB257K%02d");
const VoltageCodec voltage;
const RevisionCodec revision;
const TimeOfDayCodec timeOfDay;

}  // namespace kinds

}  // namespace krm5830ctl
