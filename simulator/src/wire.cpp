// SPDX-License-Identifier: MIT
#include "wire.h"

#include "frame.h"

namespace krm5830::sim {

namespace {

// Bytes a frame hunter skips: anything but the start byte.
constexpr uint8_t kNoise[] = {0x00, 0x55, kEndByte, 0xAA, kEscapeByte, 0x13};

bool isSpecial(uint8_t b) { return b >= kEscapeByte && b <= 0xF3; }

// Replaces the checksum (the escaped body byte before the end byte) by a wrong
// one that needs no escaping.
void spoilChecksum(std::vector<uint8_t>& frame) {
    const size_t end = frame.size() - 1;
    const bool escaped = frame[end - 2] == kEscapeByte;
    const uint8_t crc = escaped ? static_cast<uint8_t>(kEscapeByte + frame[end - 1]) : frame[end - 1];
    const uint8_t wrong = isSpecial(crc) ? 0x00 : static_cast<uint8_t>(crc ^ 0x01);
    frame.erase(frame.begin() + static_cast<long>(end - (escaped ? 2 : 1)), frame.begin() + static_cast<long>(end));
    frame.insert(frame.end() - 1, wrong);
}

}  // namespace

std::vector<uint8_t> encode(const Message& m) {
    std::vector<uint8_t> out(2 + 2 * (m.data.size() + 4));
    out.resize(encodeFrame(m.group, m.kind, m.command, m.data.data(), m.data.size(), out.data()));
    return out;
}

std::vector<uint8_t> encodeReply(Message reply, const FaultPlan& plan, bool variableLength) {
    if (plan.badCount) {
        if (variableLength)
            reply.data.resize(1);
        else
            reply.data.push_back(0);
    }
    std::vector<uint8_t> frame = encode(reply);
    if (plan.badCrc) spoilChecksum(frame);
    std::vector<uint8_t> out;
    if (plan.noise) out.assign(std::begin(kNoise), std::end(kNoise));
    for (int copy = 0; copy < (plan.duplicate ? 2 : 1); ++copy) out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

}  // namespace krm5830::sim
