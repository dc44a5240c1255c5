/* SPDX-License-Identifier: MIT */
// A configuration file: `key = value` lines, '#' comment lines, blank lines.
// Every problem is an error naming the file and the line; nothing is guessed
// (an unknown key, a key given twice, a line without '=' are errors).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config_values.h"

namespace krm5830config {

// Longest file read: a configuration is a page of text, never megabytes.
inline constexpr size_t kMaxConfigBytes = 1 << 20;

struct Entry {
    std::string key;
    std::string value;
    int line = 0;
};

// The lines of `text` as entries, or the first error as "where:line: what"
// (`where` is the file's path). Checks the syntax only, not the keys.
std::variant<std::vector<Entry>, std::string> parseConfigText(const std::string& text, const std::string& where);

// Applies `entries` to `keys`: the first unknown key, repeated key or refused
// value as "where:line: ..." (nothing after it is applied).
std::optional<std::string> applyEntries(const std::vector<Entry>& entries, const std::vector<Key>& keys,
                                        const std::string& where);

enum class Presence { Required, Optional };

// Reads the whole file into `text`; the error, if any. Only a regular file is
// read (and /dev/null, as an empty one): a FIFO, a device or a directory is
// refused at once, without waiting for a writer. A missing Optional file
// reads as empty.
std::optional<std::string> readConfigText(const std::string& path, Presence presence, std::string& text);

// Reads, parses and applies the file at `path`; the first error, if any.
std::optional<std::string> applyConfigFile(const std::string& path, Presence presence, const std::vector<Key>& keys);

}  // namespace krm5830config
