/* SPDX-License-Identifier: MIT */
// The floor under the service's figures: a bare relay process between one
// socket client and the MCU line (one epoll wait per event, the client's
// bytes written to the line as they come, the line's bytes sent to the
// client), with none of krm5830d's routing, limits or checks. What it costs
// per exchange is what any service process in between costs on this machine.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace bench {

class RelayFloor {
public:
    // Forks the relay on `line`, listening at `socket`; throws when it cannot.
    RelayFloor(const std::string& line, const std::string& socket);
    ~RelayFloor();
    RelayFloor(const RelayFloor&) = delete;
    RelayFloor& operator=(const RelayFloor&) = delete;

    // CPU time the relay has run, in ns (the scheduler's own count).
    int64_t cpuNs() const;

private:
    pid_t pid_ = -1;
};

}  // namespace bench
