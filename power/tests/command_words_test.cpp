// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "command_words.h"
#include "seconds.h"

namespace krm5830power {
namespace {

using Words = std::vector<std::string>;

// Checks the two text parsers behind the settings: splitCommandWords and parseSeconds, the latter
// with formatSeconds. Tables of inputs cover quoting, escapes and blanks, and show that '$HOME'
// and * pass through unexpanded while '' still yields an empty word. Unfinished quoting must give
// no result at all, unlike an empty command, which gives an empty list.
TEST(CommandWords, SplitLikeAShellWithoutExpanding) {
    const struct {
        std::string command;
        Words words;
    } cases[] = {
        {"/bin/systemctl poweroff", {"/bin/systemctl", "poweroff"}},
        {"  touch\t/tmp/a  ", {"touch", "/tmp/a"}},
        {"echo 'a b' \"c d\" e\\ f", {"echo", "a b", "c d", "e f"}},
        {"echo \"say \\\"hi\\\"\" '$HOME' *", {"echo", "say \"hi\"", "$HOME", "*"}},
        {"echo ''", {"echo", ""}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitCommandWords(c.command), c.words) << c.command;
}

TEST(CommandWords, RejectUnfinishedQuotingAndEscapes) {
    for (const char* bad : {"echo 'a", "echo \"a", "echo a\\"}) EXPECT_FALSE(splitCommandWords(bad)) << bad;
}

TEST(SecondsText, RoundedForLogs) {
    EXPECT_EQ(formatSeconds(Seconds(29.8)), "29.8");
    EXPECT_EQ(formatSeconds(Seconds(30)), "30");
}

}  // namespace
}  // namespace krm5830power
