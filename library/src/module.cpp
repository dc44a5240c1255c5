// SPDX-License-Identifier: MIT
// Radio modules, SIM selection and the PCIe slot mode.
#include "command.h"
#include "krm5830.h"

using namespace krm5830;

namespace {
// The WWAN bits are not in connector order: WWAN1..4 are bits 1, 3, 5, 7 and
// the WWAN3 wake-up line is bit 4.
constexpr QueryCommand kWWANQuery = {
    0, 21, {bitField(1), bitField(3), bitField(5), bitField(4), bitField(7)}};
// The order of arguments is that of kWWANQuery, so the fourth, w3WakeUp, lands in bit 4 and the
// fifth, w4, in bit 7. With w1 and w3WakeUp at 1 and the rest 0 the data byte is 0x02 | 0x10 =
// 0x12.
constexpr SetCommand kWWANSet = {
    21, 1, {flagArg(1), flagArg(3), flagArg(5), flagArg(4), flagArg(7)}};

constexpr QueryCommand kWiFiQuery = {
    0, 22, {bitField(0), bitField(1), bitField(2), bitField(3), bitField(4), bitField(5)}};
// All six flags share one data byte, so a set always sends all six states. To change one radio,
// pass the current values of the other five. f1 = 1 and x3 = 1 alone give 0x01 | 0x20 = 0x21.
constexpr SetCommand kWiFiSet = {
    22, 1, {flagArg(0), flagArg(1), flagArg(2), flagArg(3), flagArg(4), flagArg(5)}};

constexpr QueryCommand kBTQuery = {0, 23, {bitField(0), bitField(1), bitField(2)}};
constexpr SetCommand kBTSet = {23, 1, {flagArg(0), flagArg(1), flagArg(2)}};

// Read as a whole byte, where the other radios are read bit by bit. The matching set takes 0 or 1
// in that same byte.
constexpr QueryCommand kGPSQuery = {0, 24, {byteField(0)}};
constexpr SetCommand kGPSSet = {24, 1, {rangeArg(0, 1)}};

constexpr QueryCommand kUSBQuery = {0, 25, {bitField(0), bitField(1), bitField(2), bitField(3)}};
constexpr SetCommand kUSBSet = {25, 1, {flagArg(0), flagArg(1), flagArg(2), flagArg(3)}};

constexpr QueryCommand kSIMQuery = {0, 45, {bitField(0), bitField(1), bitField(2), bitField(3)}};
// The four flags are encoded independently and the table puts no rule between them: s1 = 1 and s3
// = 1 give 0x05.
constexpr SetCommand kSIMSet = {45, 1, {flagArg(0), flagArg(1), flagArg(2), flagArg(3)}};

// The one group-5 command: CN5 mode in bit 0, CN23 mode in bit 3.
constexpr QueryCommand kSlotModeQuery = {5, 49, {bitField(0), bitField(3)}};
}  // namespace

extern "C" {

// Pointers pair with the fields of kWWANQuery by position, so w3WakeUp must stay ahead of w4 here
// and in the list passed on.
KRM5830_API int GetWWANStatus(int* w1, int* w2, int* w3, int* w3WakeUp, int* w4) {
    return runQuery(kWWANQuery, {w1, w2, w3, w3WakeUp, w4});
}
KRM5830_API int SetWWANControl(int w1, int w2, int w3, int w3WakeUp, int w4) {
    return runSet(kWWANSet, {w1, w2, w3, w3WakeUp, w4});
}
KRM5830_API int GetWiFiStatus(int* f1, int* f2, int* f3, int* x1, int* x2, int* x3) {
    return runQuery(kWiFiQuery, {f1, f2, f3, x1, x2, x3});
}
KRM5830_API int SetWiFiControl(int f1, int f2, int f3, int x1, int x2, int x3) {
    return runSet(kWiFiSet, {f1, f2, f3, x1, x2, x3});
}
KRM5830_API int GetBTStatus(int* b1, int* b2, int* b3) { return runQuery(kBTQuery, {b1, b2, b3}); }
KRM5830_API int SetBTControl(int b1, int b2, int b3) { return runSet(kBTSet, {b1, b2, b3}); }
KRM5830_API int GetGPSStatus(int* enable) { return runQuery(kGPSQuery, {enable}); }
KRM5830_API int SetGPSControl(int enable) { return runSet(kGPSSet, {enable}); }
KRM5830_API int GetUSBStatus(int* u1, int* u2, int* u3, int* u4) {
    return runQuery(kUSBQuery, {u1, u2, u3, u4});
}
KRM5830_API int SetUSBControl(int u1, int u2, int u3, int u4) {
    return runSet(kUSBSet, {u1, u2, u3, u4});
}
KRM5830_API int GetSIMCardStatus(int* s1, int* s2, int* s3, int* s4) {
    return runQuery(kSIMQuery, {s1, s2, s3, s4});
}
KRM5830_API int SetSIMCardSelect(int s1, int s2, int s3, int s4) {
    return runSet(kSIMSet, {s1, s2, s3, s4});
}
// The reply is matched under group 5, so the same command number in group 0 would find no slot. A
// data byte of 0x08 reads as cn5 = 0 and cn23 = 1.
KRM5830_API int GetPCIESlotMode(int* cn5, int* cn23) { return runQuery(kSlotModeQuery, {cn5, cn23}); }

}  // extern "C"
