// SPDX-License-Identifier: MIT
// G-sensor register access: the one command with variable-length requests
// and a variable-length reply (a leading byte, then the register values).
#include <algorithm>
#include <cstring>

#include "krm5830.h"
#include "link.h"

using namespace krm5830;

namespace {
// Reads and writes runs of registers through the exchanger, with lambdas of its own because the
// lengths vary. Both requests start with the address and the count, and a write appends the
// values. The checks run before the request is built, so the narrowing casts and the copy into the
// request rely on them.
constexpr uint8_t kCommand = 35;
constexpr uint32_t kLastRegister = 57;
constexpr uint32_t kMaxRead = 127;
constexpr uint32_t kMaxWrite = 64;

// Compared unsigned, so a negative value becomes a huge one and fails the upper bound.
bool outside(int value, uint32_t min, uint32_t max) {
    const auto v = static_cast<uint32_t>(value);
    return v < min || v > max;
}
}  // namespace

extern "C" {

KRM5830_API int GetGsensorData(int address, unsigned char* buffer, int count) {
    return link().exchanger().run(
        0, kKindQuery, kCommand,
        [&] {
            if (outside(address, 0, kLastRegister)) return KRM5830_E_RANGE;
            if (buffer == nullptr) return KRM5830_E_NULL;
            if (outside(count, 1, kMaxRead)) return KRM5830_E_RANGE;
            return KRM5830_OK;
        },
        [&](RequestData& request) {
            request.bytes[0] = static_cast<uint8_t>(address);
            request.bytes[1] = static_cast<uint8_t>(count);
            request.len = 2;
        },
        [&](const SlotReply& reply) {
            // The caller's buffer is written only for status 1.
            if (reply.status != 1) return reply.status;
            // As many as asked for, no more than received; the leading byte is skipped.
            const size_t received = std::min<size_t>(reply.count - 1, kMaxRead);
            // With 6 values asked for and a reply count of 5, 4 values are copied and the last 2
            // buffer bytes stay as they were.
            std::memcpy(buffer, reply.data + 1, std::min<size_t>(received, static_cast<size_t>(count)));
            return reply.status;
        });
}

KRM5830_API int SetGsensorData(int address, const unsigned char* values, int count) {
    return link().exchanger().run(
        0, kKindSet, kCommand,
        [&] {
            // Unlike a read, a write cannot start at register 0.
            if (outside(address, 1, kLastRegister)) return KRM5830_E_RANGE;
            if (values == nullptr) return KRM5830_E_NULL;
            if (outside(count, 1, kMaxWrite)) return KRM5830_E_RANGE;
            return KRM5830_OK;
        },
        [&](RequestData& request) {
            request.bytes[0] = static_cast<uint8_t>(address);
            request.bytes[1] = static_cast<uint8_t>(count);
            std::memcpy(request.bytes + 2, values, static_cast<size_t>(count));
            // At most 2 + 64 = 66 bytes, well within the 252 that RequestData holds.
            request.len = 2 + static_cast<size_t>(count);
        },
        acknowledgement);
}

}  // extern "C"
