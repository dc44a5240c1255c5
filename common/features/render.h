/* SPDX-License-Identifier: MIT */
// How readings look: one text form a user can type back into `set`, and one
// JSON form with a stable schema.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "codecs.h"
#include "feature_table.h"

namespace krm5830ctl {

// Version of the JSON layout; raised only when a key changes meaning or goes away.
inline constexpr int kJsonSchema = 1;

std::string fieldText(const Field& field, const Raw& value);
Json fieldJson(const Field& field, const Raw& value);

// One field alone, or the whole feature: its value when it has one field,
// else an object of its fields.
Json readingJson(const Target& target, const Values& values);

// "value" for one field; "name=value" pairs joined by `separator` otherwise.
std::string readingText(const Target& target, const Values& values, const std::string& separator);

// The document every JSON read prints: {"schema": 1, ...}.
Json jsonDocument();

// JSON as printed: always valid UTF-8, whatever bytes the device's texts hold
// (invalid ones become U+FFFD). `indent` -1: one line.
std::string jsonText(const Json& json, int indent = -1);

// Text from the device as it may reach a terminal: control characters and
// bytes that are not UTF-8 shown as \xNN.
std::string printableText(std::string_view text);

}  // namespace krm5830ctl
