// SPDX-License-Identifier: MIT
#include "session_describe.h"

#include <krm5830.h>

#include <cstdio>

#include "alarm_inbox.h"
#include "feature_table.h"
#include "gsensor_registers.h"
#include "set_request.h"

namespace krm5830ctl {

namespace {

// Builds the description a session client draws its screens from, using the program's tables and
// making no request to the MCU itself. describeEverything joins four parts: the features with
// their fields and buttons, the sensor registers, the alarm bits and the whole-configuration
// commands. For each field, describeValues adds the keys that depend on its codec. Optional texts
// pass through orNull or textAt, which keep the key and give null when there is no text.
Json orNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// A code past the end gives null: with two texts, code 1 gives the second and code 2 gives null.
Json textAt(const std::vector<std::string>& texts, size_t code) {
    return code < texts.size() ? Json(texts[code]) : Json(nullptr);
}

// What the field's values are: named codes, a number range, a time or text.
void describeValues(const Field& field, Json& out) {
    const Caption& caption = field.caption;
    // The codec's concrete class decides the kind, and a codec that matches none of the tested
    // classes is described as text.
    if (const auto* named = dynamic_cast<const NamedCodec*>(field.codec)) {
        out["kind"] = "choice";
        Json values = Json::array();
        for (const auto& code : named->codes()) {
            // The code is the index into the caption texts, not its position in the list: codes 0
            // and 2 take texts 0 and 2. A negative code would wrap to a huge index and give null.
            const auto at = static_cast<size_t>(code.code);
            values.push_back({{"code", code.code},
                              {"json", code.json},
                              {"text", code.name},
                              {"item", textAt(caption.items, at)},
                              {"readout", textAt(caption.readoutTexts(), at)}});
        }
        out["values"] = values;
        // A choice ends here, so it carries no format key, unlike the other kinds.
        return;
    }
    if (dynamic_cast<const TimeOfDayCodec*>(field.codec)) {
        out["kind"] = "time";
    } else if (const auto* number = dynamic_cast<const NumberCodec*>(field.codec)) {
        out["kind"] = "number";
        // Equal limits, such as 0 and 0, count as no range: both keys are then absent, not null,
        // and a reader has to allow for that.
        if (number->min() < number->max()) {
            out["min"] = number->min();
            out["max"] = number->max();
        }
        out["unit"] = orNull(number->unit());
    } else {
        out["kind"] = "text";
    }
    out["format"] = orNull(caption.format);
}

Json describeFeature(const Feature& feature) {
    Json fields = Json::array();
    // Counted by index because writable(i) asks about a field by its position.
    for (size_t i = 0; i < feature.fields.size(); ++i) {
        const Field& field = feature.fields[i];
        Json f = {{"name", field.name},
                  {"key", field.jsonKey},
                  {"caption", orNull(field.caption.label)},
                  {"settable", feature.writable(i)},
                  {"alias", field.alias}};
        describeValues(field, f);
        fields.push_back(f);
    }
    Json buttons = Json::array();
    for (const auto& button : feature.buttons)
        buttons.push_back({{"caption", button.caption},
                           {"fields", button.fields},
                           {"success", button.success},
                           {"failure", button.failure}});
    // This settable speaks for the feature as a whole; each field carries its own flag.
    return {{"name", feature.name},  {"key", feature.jsonKey},         {"title", feature.title},
            {"help", feature.help},  {"page", orNull(feature.page)},   {"group", orNull(feature.group)},
            {"settable", feature.writable()}, {"fields", fields}, {"buttons", buttons}};
}

Json describeRegisters() {
    Json registers = Json::array();
    for (const auto& r : kGsensorRegisters) {
        char item[40];
        // Address 0 gives "00 : " and the name, with altName preferred when there is one. Text
        // beyond 39 characters is cut, while the name key keeps the full r.name.
        std::snprintf(item, sizeof item, "%02d : %s", r.address, r.altName ? r.altName : r.name);
        registers.push_back({{"address", r.address},
                             {"name", r.name},
                             {"item", item},
                             {"access", r.access},
                             {"description", r.description}});
    }
    Json buttons = Json::array();
    // Empty messages become null here, whereas a feature's buttons pass theirs on as they are.
    for (const auto& b : kGsensorButtons)
        buttons.push_back({{"action", b.action},
                           {"caption", b.caption},
                           {"success", orNull(b.success)},
                           {"failure", orNull(b.failure)}});
    return {{"registers", registers},
            {"max_read", kGsensorMaxRead},
            {"max_write", kGsensorMaxWrite},
            {"buttons", buttons}};
}

Json describeAlarms() {
    Json alarms = Json::array();
    for (int bit = 0; bit < 8; ++bit) {
        // One bit at a time, so bit 3 asks about mask 0x08 and gets the words for that alarm
        // alone.
        const auto mask = static_cast<uint8_t>(1u << bit);
        const Json keys = alarmJson(mask);
        // A bit without a key is no alarm and is skipped, which also keeps front() off an empty
        // array. Bit numbers may therefore have gaps, so readers should use "bit" and not the
        // position.
        if (keys.empty()) continue;
        alarms.push_back({{"bit", bit}, {"key", keys.front()}, {"text", alarmText(mask)}});
    }
    return alarms;
}

}  // namespace

// Built anew on each call and returned by value, so a caller may change its copy without touching
// the tables.
Json describeEverything() {
    Json table = Json::array();
    for (const auto& feature : features()) table.push_back(describeFeature(feature));
    Json commands = Json::array();
    for (const auto& command : wholeConfigCommands())
        commands.push_back({{"op", command.name},
                            {"caption", command.caption},
                            {"help", command.help},
                            {"success", command.success},
                            {"failure", command.failure},
                            {"done_message", command.doneMessage},
                            {"failed_message", command.failedMessage}});
    return {{"features", table}, {"gsensor", describeRegisters()}, {"alarms", describeAlarms()}, {"commands", commands}};
}

}  // namespace krm5830ctl
