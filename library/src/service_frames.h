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
//   group 0x7E, kind 1, command 4, data [version]          protocol version
//       sent once at connect, before the line-state greeting; version 2: the
//       service takes and answers requests with ids (kind 2 below). An older
//       library ignores it; an older service sends none.
//
// Requests with ids (kind 2). The id is the library's, per connection (a
// 16-bit counter, 0 never used); the service echoes it and never reads it.
//   group 0x7E, kind 2, command 1, data [id_lo, id_hi, group, kind, command, data...]
//       library -> service: the MCU request with that id. The service treats
//       the inner request exactly as a plain one.
//   group 0x7E, kind 2, command 2, data [id_lo, id_hi, group, kind, command, data...]
//       service -> asker only: the MCU reply to the request with that id
//       (also the service's own ack 0 for a set on the read-only socket).
//   group 0x7E, kind 2, command 3, data [id_lo, id_hi]     not sent
//   group 0x7E, kind 2, command 4, data [id_lo, id_hi]     timed out
//       as the kind-1 notices, for the request with that id.
// Plain requests and kind-1 notices stay served for an older library; alarms
// (kind 4) stay plain, copied to every client.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krm5830 {

inline constexpr uint8_t kServiceGroup = 0x7E;
inline constexpr uint8_t kServiceKind = 1;

enum ServiceNotice : uint8_t {
    kNoticeLineState = 1,
    kNoticeNotSent = 2,
    kNoticeTimedOut = 3,
    kNoticeVersion = 4,
};

// The version this service speaks: requests with ids.
inline constexpr uint8_t kServiceProtocolIds = 2;

inline constexpr uint8_t kServiceIdKind = 2;

enum ServiceIdFrame : uint8_t {
    kIdRequest = 1,
    kIdReply = 2,
    kIdNotSent = 3,
    kIdTimedOut = 4,
};

// Bytes before the inner frame's fields in an id envelope: id_lo, id_hi.
inline constexpr size_t kIdBytes = 2;

enum ServiceLineState : uint8_t {
    kServiceLineDown = 0,
    kServiceLineUp = 1,
    kServiceFull = 2,
};

}  // namespace krm5830
