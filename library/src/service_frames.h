/* SPDX-License-Identifier: MIT */
// Frames between the library and the krm5830d service beyond the MCU's own
// protocol. They travel in a group the MCU never uses, so a device never
// sends them and the service never forwards them to the line.
//
//   group 0x7E, kind 1, command 1, data [state]            line state
//       state 1: the service's MCU line is up; 0: it is down; 2: the service
//       is full and closes this connection. Sent once when a client connects
//       and again at every change.
//   group 0x7E, kind 1, command 2, data [group, kind, command]   not sent
//       the request with that key could not reach the MCU (line down); the
//       waiting call fails at once instead of after the reply timeout.
//   group 0x7E, kind 1, command 3, data [group, kind, command]   timed out
//       the request with that key got no reply in its time (the service
//       keeps each request's time from when it went out on the line); the
//       waiting call returns KRM5830_E_TIMEOUT.
#pragma once

#include <cstdint>

namespace krm5830 {

inline constexpr uint8_t kServiceGroup = 0x7E;
inline constexpr uint8_t kServiceKind = 1;

enum ServiceNotice : uint8_t {
    kNoticeLineState = 1,
    kNoticeNotSent = 2,
    kNoticeTimedOut = 3,
};

enum ServiceLineState : uint8_t {
    kServiceLineDown = 0,
    kServiceLineUp = 1,
    kServiceFull = 2,
};

}  // namespace krm5830
