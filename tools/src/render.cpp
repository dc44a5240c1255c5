// SPDX-License-Identifier: MIT
#include "render.h"

namespace krm5830ctl {

// Turns raw field values into text or JSON. A value that already holds a string passes through
// unchanged, and any other goes through the field's codec. The reading functions build on these
// two, and index `values` by field position, so it needs one entry for each field of the feature,
// in the same order, even when the target names a single field.
std::string fieldText(const Field& field, const Raw& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return field.codec->text(codeOf(value));
}

Json fieldJson(const Field& field, const Raw& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return field.codec->json(codeOf(value));
}

Json readingJson(const Target& target, const Values& values) {
    const Feature& feature = *target.feature;
    // A target with a field stays an object with one key, unlike a one-field feature, which gives
    // its bare value below.
    if (target.field) {
        Json object = Json::object();
        object[feature.fields[*target.field].jsonKey] = fieldJson(feature.fields[*target.field], values[*target.field]);
        return object;
    }
    if (feature.fields.size() == 1) return fieldJson(feature.fields[0], values[0]);
    Json object = Json::object();
    for (size_t i = 0; i < feature.fields.size(); ++i) object[feature.fields[i].jsonKey] = fieldJson(feature.fields[i], values[i]);
    return object;
}

std::string readingText(const Target& target, const Values& values, const std::string& separator) {
    const Feature& feature = *target.feature;
    if (target.field) return fieldText(feature.fields[*target.field], values[*target.field]);
    if (feature.fields.size() == 1) return fieldText(feature.fields[0], values[0]);
    std::string out;
    for (size_t i = 0; i < feature.fields.size(); ++i) {
        // The separator goes between pairs only, with none at the end: status passes two spaces to
        // stay on one row, get a newline.
        if (i > 0) out += separator;
        out += feature.fields[i].name + "=" + fieldText(feature.fields[i], values[i]);
    }
    return out;
}

Json jsonDocument() {
    Json doc = Json::object();
    doc["schema"] = kJsonSchema;
    return doc;
}

}  // namespace krm5830ctl
