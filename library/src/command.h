/* SPDX-License-Identifier: MIT */
// Per-command descriptions of the fixed-size queries and sets, and the two
// routines that run them through the exchange. A family file is a list of
// these descriptions plus the thin exports that name them.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace krm5830 {

// One output of a query: ((data[byte] >> shift) & mask), or for a 16-bit
// field the little-endian word at data[byte] times `scale`.
struct Field {
    uint8_t byte = 0;
    uint8_t shift = 0;
    uint8_t mask = 0xFF;
    bool word = false;
    uint8_t scale = 1;
};

constexpr Field byteField(uint8_t byte) { return {byte, 0, 0xFF, false, 1}; }
constexpr Field bitField(uint8_t bit) { return {0, bit, 0x01, false, 1}; }
constexpr Field bitsField(uint8_t shift, uint8_t mask) { return {0, shift, mask, false, 1}; }
constexpr Field wordField(uint8_t byte, uint8_t scale) { return {byte, 0, 0xFF, true, scale}; }

struct QueryCommand {
    uint8_t group;
    uint8_t command;
    std::array<Field, 6> fields;  // one per output, in the export's order
};

// One argument of a set: accepted range (compared unsigned, so negatives are
// out of range) and where it goes: (value << shift) OR-ed into data[byte].
struct ArgRule {
    uint32_t min = 0;
    uint32_t max = 1;
    uint8_t byte = 0;
    uint8_t shift = 0;
};

constexpr ArgRule flagArg(uint8_t shift) { return {0, 1, 0, shift}; }
constexpr ArgRule rangeArg(uint32_t min, uint32_t max, uint8_t byte = 0, uint8_t shift = 0) {
    return {min, max, byte, shift};
}

struct SetCommand {
    uint8_t command;
    uint8_t dataLen;
    std::array<ArgRule, 6> rules;  // one per argument, in the export's order
    uint8_t fixed = 0;  // constant first data byte for commands without arguments
};

int runQuery(const QueryCommand& query, std::initializer_list<int*> outputs);
int runSet(const SetCommand& set, std::initializer_list<int> args);

}  // namespace krm5830
