// SPDX-License-Identifier: MIT
#include "gsensor_registers.h"

#include <charconv>

#include "codecs.h"

namespace krm5830ctl {

// Holds the register table and turns typed words into register addresses and byte values. Both
// parsers try a number first, through parseNumber, and apply their own range afterwards; the
// register parser falls back to a name lookup in the table. Failure is reported as nullopt or a
// null pointer rather than thrown, leaving the wording of the error to the caller.
const std::vector<GsensorRegister>& gsensorRegisters() {
    // Built on the first call and not changed afterwards, so pointers to its rows stay valid after
    // the lookup returns.
    static const std::vector<GsensorRegister> table = {
        {0, "DEVID", "R", "Device ID"},
        {29, "THRESH_TAP", "R/W", "Tap threshold"},
        {30, "OFSX", "R/W", "X-axis offset"},
        {31, "OFSY", "R/W", "Y-axis offset"},
        {32, "OFSZ", "R/W", "Z-axis offset"},
        {33, "DUR", "R/W", "Tap duration"},
        {34, "Latent", "R/W", "Tap latency"},
        {35, "Window", "R/W", "Tap window"},
        {36, "THRESH_ACT", "R/W", "Activity threshold"},
        {37, "THRESH_INACT", "R/W", "Inactivity threshold"},
        {38, "TIME_INACT", "R/W", "Inactivity time"},
        {39, "ACT_INACT_CTL", "R/W", "Axis enable control for activity and inactivity detection"},
        {40, "THRESH_FF", "R/W", "Free-fall threshold"},
        {41, "TIME_FF", "R/W", "Free-fall time"},
        {42, "TAP_AXES", "R/W", "Axis control for single tap/double tap"},
        {43, "ACT_TAP_STATUS", "R", "Source of single tap/double tap"},
        {44, "BW_RATE", "R/W", "Data rate and power mode control"},
        {45, "POWER_CTL", "R/W", "Power-saving features control"},
        {46, "INT_ENABLE", "R/W", "Interrupt enable control"},
        {47, "INT_MAP", "R/W", "Interrupt mapping control"},
        {48, "INT_SOURCE", "R", "Source of interrupts"},
        {49, "DATA_FORMAT", "R/W", "Data format control"},
        {50, "DATAX0", "R", "X-Axis Data 0"},
        {51, "DATAX1", "R", "X-Axis Data 1"},
        {52, "DATAY0", "R", "Y-Axis Data 0"},
        {53, "DATAY1", "R", "Y-Axis Data 1"},
        {54, "DATAZ0", "R", "Z-Axis Data 0"},
        {55, "DATAZ1", "R", "Z-Axis Data 1"},
        {56, "FIFO_CTL", "R/W", "FIFO control"},
        {57, "FIFO_STATUS", "R", "FIFO status"},
    };
    return table;
}

// Returns null for the reserved addresses 1 to 28 as well as for anything outside 0 to 57; the
// pointer refers to the shared table and must not be freed.
const GsensorRegister* findGsensorRegister(int address) {
    for (const auto& r : gsensorRegisters())
        if (r.address == address) return &r;
    return nullptr;
}

namespace {

std::string withoutUnderscores(std::string_view s) {
    std::string out;
    for (const char c : s)
        if (c != '_') out += c;
    return out;
}

std::optional<long> parseNumber(std::string_view word) {
    // from_chars does not accept a 0x prefix, so it is skipped by hand: 0x2D is parsed as 2D and
    // gives 45. A bare "0x" fails the length test and goes to parseInteger.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        long value = 0;
        const auto [end, ec] = std::from_chars(word.data() + 2, word.data() + word.size(), value, 16);
        // Requires the whole word to be used: 0x2G stops at G and is refused, as is a value too
        // large for long. A minus sign after the prefix does parse, so callers must check for
        // negatives.
        if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
        return value;
    }
    return parseInteger(word);
}

}  // namespace

std::optional<int> parseGsensorRegister(std::string_view word) {
    // A word that parses as a number is judged as one: 58 is refused here and not looked up as a
    // name. Numbers in the reserved range are accepted.
    if (const auto number = parseNumber(word)) {
        if (*number < 0 || *number > kGsensorLastRegister) return std::nullopt;
        return static_cast<int>(*number);
    }
    // Both sides are folded the same way, since the table mixes cases (Latent, POWER_CTL): data_x0
    // and DATAX0 both become datax0.
    const std::string typed = lowered(withoutUnderscores(word));
    for (const auto& r : gsensorRegisters())
        if (typed == lowered(withoutUnderscores(r.name))) return r.address;
    return std::nullopt;
}

std::optional<int> parseByte(std::string_view word) {
    const auto number = parseNumber(word);
    if (!number || *number < 0 || *number > 255) return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace krm5830ctl
