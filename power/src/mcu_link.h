/* SPDX-License-Identifier: MIT */
// The MCU through the library: connection, the two readings the service
// needs, and alarms into an event queue.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "countdown_plan.h"
#include "event_queue.h"

namespace krm5830power {

// A value, or what went wrong in words.
template <typename T>
using Reading = std::variant<T, std::string>;

// The library keeps one link per process; so does this.
namespace mcu {

// Opens the port (`port`, or the library's default); empty on success,
// otherwise the reason.
std::optional<std::string> connect(const std::string& port);
void disconnect();

Reading<bool> readIgnition();
Reading<OffDelay> readOffDelay();

// Alarms go to `queue` from now on, until stopAlarms(); `queue` must outlive
// every callback, so it lives as long as the process.
void forwardAlarms(EventQueue& queue);
void stopAlarms();

// Where the library looks: "/dev/x", "krm5830d's socket /run/…" when it
// reaches the service first, or "/dev/ttyS4 or /dev/krm5830".
std::string portDescription();

}  // namespace mcu

// Connected for its lifetime: alarms stopped and the link closed at the end.
class McuSession {
public:
    McuSession() = default;
    ~McuSession() {
        mcu::stopAlarms();
        mcu::disconnect();
    }
    McuSession(const McuSession&) = delete;
    McuSession& operator=(const McuSession&) = delete;
};

}  // namespace krm5830power
