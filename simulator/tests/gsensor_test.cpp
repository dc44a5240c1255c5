// SPDX-License-Identifier: MIT
// Acceleration-sensor register runs over the line.
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace krm5830::sim::test {
namespace {

using B = std::vector<uint8_t>;

constexpr uint8_t kGsensor = 35;
// The first byte of a read's reply. Register values follow it when it is 0; a refusal is that byte
// alone.
constexpr uint8_t kReadOk = 0;
constexpr uint8_t kReadRefused = 1;

TEST_F(SimTest, GsensorReadsAnswerTheRunOrRefuse) {
    struct Case {
        B request;  // start, count
        size_t values;
        uint8_t leading;
    };
    // Registers run from 0 to 57 and a count may be 1 to 127. A run past the end is cut, so {57,
    // 5} gives 1 value and {0, 127} gives 58, while a start of 58, a count of 0 or 128, or a
    // missing count is refused.
    const Case cases[] = {
        {{0, 1}, 1, kReadOk},
        {{29, 29}, 29, kReadOk},
        {{0, 58}, 58, kReadOk},
        {{57, 5}, 1, kReadOk},  // cut at the last register
        {{0, 127}, 58, kReadOk},
        {{58, 1}, 0, kReadRefused},
        {{0, 0}, 0, kReadRefused},
        {{0, 128}, 0, kReadRefused},
        {{0}, 0, kReadRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.request[0]) + " count " +
                     std::to_string(c.request.size() > 1 ? c.request[1] : -1));
        const B reply = query(kGsensor, c.request);
        ASSERT_EQ(reply.size(), 1 + c.values);
        EXPECT_EQ(reply[0], c.leading);
    }
}

TEST_F(SimTest, GsensorPowerOnValuesAndWrittenRunsReadBack) {
    EXPECT_EQ(query(kGsensor, {0, 1}), (B{kReadOk, 0xE5}));
    // At rest: X = Y = 0, Z = one g.
    EXPECT_EQ(query(kGsensor, {50, 6}), (B{kReadOk, 0, 0, 0, 0, 0x00, 0x01}));

    // F0 to F3 are the values that need escaping on the line, so this run tests that in both
    // directions.
    const B run = {0x11, 0xF0, 0xF1, 0xF2, 0xF3, 0x22};
    B write = {30, static_cast<uint8_t>(run.size())};
    write.insert(write.end(), run.begin(), run.end());
    EXPECT_EQ(set(kGsensor, write), 1);
    B expected = {kReadOk};
    expected.insert(expected.end(), run.begin(), run.end());
    EXPECT_EQ(query(kGsensor, {30, 6}), expected);

    // Start 1 with 64 values would end at register 64. Unlike a read, a write that is too long is
    // refused as a whole, not cut.
    B longest(2 + 64, 0x5A);
    longest[0] = 1;
    longest[1] = 64;
    EXPECT_EQ(set(kGsensor, longest), 0) << "runs past register 57 are refused";
    longest[0] = 1;
    // 1 + 57 - 1 = 57, so this run ends exactly on the last register.
    longest[1] = 57;
    longest.resize(2 + 57);
    EXPECT_EQ(set(kGsensor, longest), 1);
    EXPECT_EQ(query(kGsensor, {57, 1}), (B{kReadOk, 0x5A}));
    EXPECT_EQ(query(kGsensor, {0, 1}), (B{kReadOk, 0xE5})) << "register 0 stays read-only";
}

}  // namespace
}  // namespace krm5830::sim::test
