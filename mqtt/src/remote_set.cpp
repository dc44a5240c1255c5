// SPDX-License-Identifier: MIT
#include "remote_set.h"

#include <cmath>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include "exit_status.h"
#include "feature_table.h"
#include "payload_text.h"
#include "set_request.h"

namespace krm5830mqtt {

using namespace krm5830ctl;

namespace {

// Turns a topic's feature name and a message payload into one checked write to the MCU, and the
// outcome into JSON. The payload becomes a list of words such as "timeout=30", the Assigner turns
// these into codes, and applySet() gets the codes only after every word has been accepted. Helpers
// report bad input by throwing through usage(), and runRemoteSet() catches this and builds the
// reply, so a bad message ends in a result. The limit is in bytes and is tested before any
// parsing.
constexpr size_t kLongestPayload = 1024;

[[noreturn]] void usage(const std::string& message) { throw CtlError(ExitStatus::Usage, message); }

// The sender chooses every byte: text it is, or no command.
void requirePlainText(const std::string& text, const std::string& what) {
    if (!isUtf8(text)) usage(what + " is not UTF-8 text");
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F)
            usage(what + " holds a control character");
}

std::string scalarText(const Json& value, const std::string& what) {
    if (value.is_string()) {
        requirePlainText(value.get<std::string>(), "the value of " + what);
        return value.get<std::string>();
    }
    if (value.is_boolean()) return value.get<bool>() ? "on" : "off";
    // 30.0 is the number 30 to the feature's whole-number fields.
    if (value.is_number_float() && std::isfinite(value.get<double>()) && value.get<double>() == std::trunc(value.get<double>()) &&
        std::abs(value.get<double>()) < 1e15)
        return std::to_string(static_cast<long long>(value.get<double>()));
    if (value.is_number()) return value.dump();
    usage("the value of " + what + " must be a string, a number or true/false");
}

// A field named by its own name or by its key in the status JSON.
std::string fieldNamed(const Feature& feature, const std::string& key) {
    for (const auto& f : feature.fields)
        if (f.name == key || f.jsonKey == key) return f.name;
    return key;  // the assigner names the fields there are
}

// JSON lets an object hold a key twice and the parser keeps one of them; as
// with `on off` in text, a command that says two things is refused instead.
// Notes in `repeated` the first key an object holds twice.
Json::parser_callback_t keyRepeatWatch(std::optional<std::string>& repeated) {
    return [&repeated, open = std::vector<std::set<std::string>>()](int, Json::parse_event_t event, Json& parsed) mutable {
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
        if (event == Json::parse_event_t::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second &&
            !repeated)
            repeated = parsed.get<std::string>();
        return true;
    };
}

std::vector<std::string> itemsOf(const Target& target, const std::string& payload) {
    const size_t start = payload.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) usage("set " + targetName(target) + ": empty command");
    if (payload[start] == '{' || payload[start] == '"') {
        std::optional<std::string> repeated;
        const Json doc = Json::parse(payload, keyRepeatWatch(repeated), false);
        if (doc.is_discarded()) usage("set " + targetName(target) + ": the payload is not valid JSON");
        if (repeated) usage("set " + targetName(target) + ": the key " + quote(*repeated) + " is given twice");
        if (doc.is_string()) {
            requirePlainText(doc.get<std::string>(), "set " + targetName(target) + ": the command");
            return itemsOf(target, doc.get<std::string>());
        }
        std::vector<std::string> items;
        for (const auto& [key, value] : doc.items()) {
            // A NUL escaped in a key would cut every message that names it.
            requirePlainText(key, "set " + targetName(target) + ": a field name");
            items.push_back(fieldNamed(*target.feature, key) + "=" + scalarText(value, key));
        }
        return items;
    }
    std::istringstream words(payload);
    std::vector<std::string> items;
    for (std::string word; words >> word;) items.push_back(word);
    return items;
}

// A target can be a whole feature or one field of it, and writability is asked at that same level.
Target settable(const std::string& name) {
    const auto target = findTarget(name);
    if (!target) usage("set: unknown feature '" + name + "'");
    const bool writable = target->field ? target->feature->writable(*target->field) : target->feature->writable();
    if (!writable) usage("set: " + name + " is read-only");
    return *target;
}

Json result(ExitStatus status, const std::string& error) {
    Json out = {{"ok", status == ExitStatus::Ok}, {"code", toInt(status)}};
    if (!error.empty()) out["error"] = error;
    return out;
}

}  // namespace

Json runRemoteSet(const std::string& feature, const std::string& payload) {
    try {
        if (payload.size() > kLongestPayload) usage("set " + feature + ": the command is too long");
        requirePlainText(payload, "set " + feature + ": the command");
        const Target target = settable(feature);
        Assigner assigner(target);
        for (const auto& item : itemsOf(target, payload)) assigner.item(item);
        if (assigner.codes().empty()) usage(assigner.context() + "nothing to set");
        applySet(target, assigner.codes());
        return result(ExitStatus::Ok, "");
    } catch (const CtlError& e) {
        return result(e.status(), e.what());
    } catch (const std::exception& e) {
        return result(ExitStatus::Internal, e.what());
    }
}

Json refusedResult(const std::string& reason) { return result(ExitStatus::Usage, reason); }

}  // namespace krm5830mqtt
