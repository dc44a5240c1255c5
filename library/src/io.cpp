// SPDX-License-Identifier: MIT
// Digital outputs and inputs, programmable LEDs, wake-on-LAN, external 12 V.
#include "command.h"
#include "krm5830.h"

using namespace krm5830;

namespace {
// Binds the exports to constant tables that runQuery and runSet interpret; where a get has a
// matching set, both use the same command number and bit positions. Outputs, inputs and LEDs pack
// four values into one data byte, while wake-on-LAN and external 12 V have it to themselves.
constexpr QueryCommand kGPOQuery = {0, 47, {bitField(0), bitField(1), bitField(2), bitField(3)}};
// Arguments 1, 0, 1, 1 make 1 + 4 + 8 = 0x0D. One request carries all four outputs, so a caller
// changing one must pass the wanted state of the others too.
constexpr SetCommand kGPOSet = {47, 1, {flagArg(0), flagArg(1), flagArg(2), flagArg(3)}};
constexpr QueryCommand kGPIQuery = {0, 48, {bitField(0), bitField(1), bitField(2), bitField(3)}};

// LED1 and LED2 are two-bit values (0 off, 1 orange, 2 green); a 3 from the
// MCU is passed through, but never sent.
constexpr QueryCommand kLEDQuery = {
    0, 51, {bitsField(0, 0x03), bitsField(2, 0x03), bitField(4), bitField(5)}};
// LED values 2, 1, 0, 1 make 2 + 4 + 32 = 0x26; a 3 for either of the first two is refused as out
// of range.
constexpr SetCommand kLEDSet = {
    51, 1, {rangeArg(0, 2, 0, 0), rangeArg(0, 2, 0, 2), flagArg(4), flagArg(5)}};

// Returns the whole byte, so the result is not limited to the 0 and 1 that the set accepts.
constexpr QueryCommand kWakeOnLanQuery = {0, 54, {byteField(0)}};
constexpr SetCommand kWakeOnLanSet = {54, 1, {rangeArg(0, 1)}};
constexpr QueryCommand kExternal12VQuery = {0, 55, {byteField(0)}};
constexpr SetCommand kExternal12VSet = {55, 1, {rangeArg(0, 1)}};
}  // namespace

extern "C" {

KRM5830_API int GetGPOStatus(int* o1, int* o2, int* o3, int* o4) {
    return runQuery(kGPOQuery, {o1, o2, o3, o4});
}
KRM5830_API int SetGPOControl(int o1, int o2, int o3, int o4) {
    return runSet(kGPOSet, {o1, o2, o3, o4});
}
KRM5830_API int GetGPIStatus(int* i1, int* i2, int* i3, int* i4) {
    return runQuery(kGPIQuery, {i1, i2, i3, i4});
}
KRM5830_API int GetProgramLEDStatus(int* l1, int* l2, int* l3, int* l4) {
    return runQuery(kLEDQuery, {l1, l2, l3, l4});
}
KRM5830_API int SetProgramLEDControl(int l1, int l2, int l3, int l4) {
    return runSet(kLEDSet, {l1, l2, l3, l4});
}
KRM5830_API int GetWakeOnLanStatus(int* enable) { return runQuery(kWakeOnLanQuery, {enable}); }
KRM5830_API int SetWakeOnLanControl(int enable) { return runSet(kWakeOnLanSet, {enable}); }
KRM5830_API int GetExternal12VStatus(int* enable) { return runQuery(kExternal12VQuery, {enable}); }
KRM5830_API int SetExternal12VControl(int enable) { return runSet(kExternal12VSet, {enable}); }

}  // extern "C"
