/* SPDX-License-Identifier: MIT */
// The keys a program takes, and the strict checks of their values. A key is
// a row: its name (the file's key and the option --name), how help shows it,
// and what it does with a value, built from the checks below.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace krm5830config {

// Takes a value: nothing when it was taken, otherwise why not, in words
// that follow the key's name ("'2x' is not a number").
using Apply = std::function<std::optional<std::string>(const std::string& value)>;

struct Key {
    std::string name;      // "poll-interval": the file's key and the option --poll-interval
    std::string typeName;  // for --help: "S", "on|off", "PATH"
    std::string help;
    Apply apply;
    // Set: on the command line the option takes no value and means this one
    // ("--read-only" for "read-only = true"); the file still takes a value.
    std::optional<std::string> flagValue = std::nullopt;
};

// Numbers as people write them in a file: an optional minus, digits, at most
// one decimal point. No blanks, exponents, hex, "inf" or "nan", whatever
// strtod and the stream operators would take.
std::optional<double> parseDecimal(const std::string& text);
std::optional<long long> parseInteger(const std::string& text);

// Shortest plain form: "0.05", "60", "10000000".
std::string formatNumber(double value);

using Seconds = std::chrono::duration<double>;

// Checks for the common kinds of value; each stores into `target` only a
// value that passed.
Apply text(std::string& target);  // anything but empty
Apply number(double& target, double low, double high);
Apply integer(int& target, int low, int high);
// Seconds with decimals ("2", "0.5"); never negative.
Apply seconds(Seconds& target, double low, double high);
// One of a few words, each standing for a value.
template <typename T>
Apply oneOf(T& target, std::vector<std::pair<std::string, T>> words);
Apply onOff(bool& target);      // on | off
Apply trueFalse(bool& target);  // true | false

// "'x' is neither on nor off", "'x' is not one of a, b, c".
std::string notOneOf(const std::string& value, const std::vector<std::string>& words);

template <typename T>
Apply oneOf(T& target, std::vector<std::pair<std::string, T>> words) {
    return [&target, words = std::move(words)](const std::string& value) -> std::optional<std::string> {
        std::vector<std::string> names;
        for (const auto& [word, meaning] : words) {
            if (value == word) {
                target = meaning;
                return std::nullopt;
            }
            names.push_back(word);
        }
        return notOneOf(value, names);
    };
}

}  // namespace krm5830config
