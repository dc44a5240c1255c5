// SPDX-License-Identifier: MIT
#include "render.h"

#include <cstdio>

namespace krm5830ctl {

// Renders field values as terminal text and as JSON. A string value passes through printableText
// for the terminal but enters JSON unchanged, while an integer goes through the field's codec,
// which must then not be null. The reading functions index Values by field position, so it needs
// an entry for each field of the feature.
std::string fieldText(const Field& field, const Raw& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return printableText(*text);
    return field.codec->text(codeOf(value));
}

Json fieldJson(const Field& field, const Raw& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return field.codec->json(codeOf(value));
}

Json readingJson(const Target& target, const Values& values) {
    const Feature& feature = *target.feature;
    // A field reached by its alias keeps its key, as in {"key": value}, even where the whole
    // feature would give a bare value.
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

// fieldJson stores device strings unchecked, and with the default error handler dump would throw
// on invalid UTF-8.
std::string jsonText(const Json& json, int indent) { return json.dump(indent, ' ', false, Json::error_handler_t::replace); }

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
size_t utf8Length(std::string_view s) {
    // The cast matters where char is signed: 0xC3 would compare as negative. `s` must not be
    // empty, since byte 0 is read at once.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    unsigned min = 0;
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000;
    else return 0;
    if (s.size() < length) return 0;
    // The mask keeps the lead's payload bits: 0xC3 with length 2 gives 0x03, and a following 0xA9
    // makes 0x03 << 6 | 0x29 = 0xE9.
    unsigned code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // `min` catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    return code < min || code > 0x10FFFF || surrogate ? 0 : length;
}

bool isControl(std::string_view character) {
    const auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return first < 0x20 || first == 0x7F;
    // C1 controls, U+0080 to U+009F: some terminals act on them too.
    return character.size() == 2 && first == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

}  // namespace

std::string printableText(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const size_t length = utf8Length(text);
        if (length > 0 && !isControl(text.substr(0, length))) {
            out.append(text.substr(0, length));
        } else {
            // A well-formed control is escaped whole, so C2 85 becomes \xC2\x85. A malformed byte
            // is escaped alone, and decoding resumes at the next byte so that a good character
            // after it survives.
            const size_t shown = length > 0 ? length : 1;
            for (size_t i = 0; i < shown; ++i) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[i]));
                out += hex;
            }
        }
        text.remove_prefix(length > 0 ? length : 1);
    }
    return out;
}

}  // namespace krm5830ctl
