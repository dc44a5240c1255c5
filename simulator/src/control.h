/* SPDX-License-Identifier: MIT */
// The control channel's line commands: one request line in, one reply line
// ("OK ..." or "ERR <reason>") out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"
#include "mcu_state.h"

namespace krm5830::sim {

struct LineStats {
    long frames = 0;              // request frames accepted
    long bytes = 0;               // bytes received, frames or not
    std::vector<uint8_t> last;    // the last accepted request frame as on the wire
};

// What the control commands act on.
class ControlTarget {
public:
    virtual ~ControlTarget() = default;
    virtual McuState& state() = 0;
    virtual Faults& faults() = 0;
    virtual const LineStats& stats() const = 0;
    virtual std::string portPath() const = 0;
    virtual void sendAlarm(uint8_t value) = 0;
    virtual void setSilent(bool silent) = 0;
    // Closes the line and opens a new one; returns an empty string or the reason it failed.
    virtual std::string hangup() = 0;
    virtual void reset() = 0;
    virtual void quit() = 0;
};

// Runs one control line; returns the reply line without its newline.
std::string runControlLine(std::string_view line, ControlTarget& target);

}  // namespace krm5830::sim
