/* SPDX-License-Identifier: MIT */
// How readings look: one text form a user can type back into `set`, and one
// JSON form with a stable schema.
#pragma once

#include <optional>
#include <string>

#include "codecs.h"
#include "features.h"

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

}  // namespace krm5830ctl
