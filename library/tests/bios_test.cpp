// SPDX-License-Identifier: MIT
// The SMBIOS walk and string extraction over crafted tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bios.h"

using namespace krm5830::bios;
using Bytes = std::vector<uint8_t>;

namespace {

// One structure: formatted area of `length` bytes (type, length, handle,
// then `fields` from offset 4), followed by its strings.
Bytes structure(uint8_t type, uint8_t length, Bytes fields, std::vector<std::string> strings) {
    Bytes s = {type, length, 0x00, 0x00};
    fields.resize(length - 4u, 0);
    s.insert(s.end(), fields.begin(), fields.end());
    for (const auto& str : strings) {
        s.insert(s.end(), str.begin(), str.end());
        s.push_back(0);
    }
    if (strings.empty()) s.push_back(0);
    s.push_back(0);
    return s;
}

Bytes biosInfo(uint8_t versionString, std::vector<std::string> strings) {
    return structure(0, 0x18, {0x01, versionString, 0x00, 0x00, 0x03}, std::move(strings));
}

struct Walk {
    bool ok;
    std::string version;
};

Walk walk(const Bytes& table) {
    std::vector<uint8_t> area(kAreaSize, 0);
    std::copy_n(table.begin(), std::min(table.size(), kAreaSize), area.begin());
    Version v;
    const bool ok = findVersion(area.data(), v);
    return {ok, std::string(v.text, v.length)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(BiosWalk, PicksTheVersionStringByNumber) {
    const struct {
        const char* what;
        Bytes table;
        std::string version;
    } cases[] = {
        {"second of two strings", biosInfo(2, {"A", "B"}), "B"},
        {"first string", biosInfo(1, {"V1.02", "B"}), "V1.02"},
        {"string number 0", biosInfo(0, {"A", "B"}), ""},
        {"string number past the set", biosInfo(3, {"A", "B"}), ""},
        {"no strings at all", biosInfo(1, {}), ""},
        {"empty area reads as a bare type-0 structure", {}, ""},
        {"after a type 1 and an OEM 130 structure",
         concat({structure(1, 0x1B, {1, 2, 3}, {"Maker", "Board", "123"}),
                 structure(130, 0x06, {0x55}, {"oem"}), biosInfo(2, {"Vendor", "R1.10"})}),
         "R1.10"},
        {"no type 0: ends on the zero fill", structure(1, 0x08, {}, {"x"}), ""},
    };
    for (const auto& c : cases) {
        const Walk w = walk(c.table);
        EXPECT_TRUE(w.ok) << c.what;
        EXPECT_EQ(w.version, c.version) << c.what;
    }
}

TEST(BiosWalk, LimitsHoldHoweverTheTableIsFormed) {
    // More than 25 strings: only the first 25 count.
    std::vector<std::string> many;
    for (int i = 1; i <= 30; ++i) many.push_back("s" + std::to_string(i));
    auto table = structure(0, 0x18, {0x01, 26}, many);
    EXPECT_EQ(walk(table).version, "");
    table = structure(0, 0x18, {0x01, 25}, many);
    EXPECT_EQ(walk(table).version, "s25");

    // A 1500-byte string is cut to 999 bytes.
    const auto longOne = walk(biosInfo(1, {std::string(1500, 'x')}));
    EXPECT_EQ(longOne.version.size(), kMaxStringLength);

    // A non-BIOS structure whose strings never end runs out of the area: 0.
    Bytes endless = {1, 4, 0, 0};
    endless.resize(kAreaSize, 'x');
    EXPECT_FALSE(walk(endless).ok);

    // A BIOS structure whose strings fill the whole area cannot be taken.
    Bytes huge = {0, 4, 0, 0};
    huge.resize(kAreaSize - 2, 'y');
    EXPECT_FALSE(walk(huge).ok);

    // A structure ending right at the area's edge: nothing is read beyond it.
    Bytes edge(kAreaSize - 3, 0);
    edge[0] = 1;
    edge[1] = 0xFF;
    for (size_t i = 2; i < edge.size(); ++i) edge[i] = 'z';
    EXPECT_FALSE(walk(edge).ok);
}
