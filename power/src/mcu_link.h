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

class McuLink {
public:
    // Opens the port (`port`, or the library's default); empty on success,
    // otherwise the reason.
    static std::optional<std::string> connect(const std::string& port);
    // Disconnects when connected.
    ~McuLink();

    static Reading<bool> readIgnition();
    static Reading<OffDelay> readOffDelay();

    // Alarms go to `queue` from now on, until the process ends or
    // stopAlarms(); `queue` must live that long.
    static void forwardAlarms(EventQueue& queue);
    static void stopAlarms();

    // Where the library looks: "/dev/x" or "/dev/ttyS4 or /dev/krm5830".
    static std::string portDescription();
};

}  // namespace krm5830power
