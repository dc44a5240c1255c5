// SPDX-License-Identifier: MIT
#include "command_words.h"

namespace krm5830power {

// Walks the command once, collecting characters in word and finishing it at an unquoted blank or
// at the end. Quoted and bare parts that touch join into one word: a"b c"'d' gives ab cd.
std::optional<std::vector<std::string>> splitCommandWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the quotes are looked at, so that '' or "" still yields an empty argument.
        inWord = true;
        if (c == '\\') {
            if (++i == command.size()) return std::nullopt;
            word += command[i];
        } else if (c == '\'') {
            const size_t end = command.find('\'', i + 1);
            if (end == std::string::npos) return std::nullopt;
            word += command.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == command.size()) return std::nullopt;
                if (command[i] == '"') break;
                // Within double quotes a backslash escapes only a quote or another backslash; in
                // "a\n" both characters stay.
                if (command[i] == '\\' && i + 1 < command.size() &&
                    (command[i + 1] == '"' || command[i + 1] == '\\'))
                    ++i;
                word += command[i];
            }
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

}  // namespace krm5830power
