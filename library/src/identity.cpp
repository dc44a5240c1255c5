// SPDX-License-Identifier: MIT
// Identity and power-input queries, and the library's own version.
#include "command.h"
#include "krm5830.h"

using namespace krm5830;

namespace {
// Each query export passes its output pointer and a constant description to runQuery, which checks
// the pointer, runs the exchange and decodes the reply. The queries use group 0, and apart from
// the supply voltage they return reply byte 0 unchanged. Get_DLL_Version answers from constants,
// so it works without a connection.
constexpr QueryCommand byteQuery(uint8_t command) { return {0, command, {byteField(0)}}; }

constexpr QueryCommand kMCUVersion = byteQuery(1);
constexpr QueryCommand kHWVersion = byteQuery(2);
constexpr QueryCommand kDTPVersion = byteQuery(3);
constexpr QueryCommand kBLVersion = byteQuery(4);
constexpr QueryCommand kIgnition = byteQuery(10);
// Raw word in 0.1 V units, reported in millivolts.
constexpr QueryCommand kSupplyVoltage = {0, 11, {wordField(0, 100)}};
constexpr QueryCommand kPowerType = byteQuery(16);

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
}  // namespace

extern "C" {

KRM5830_API void Get_DLL_Version(int* major, int* minor) {
    // If either pointer is null, neither output is written.
    if (major == nullptr || minor == nullptr) return;
    *major = kVersionMajor;
    *minor = kVersionMinor;
}

KRM5830_API int GetMCUVersion(int* v) { return runQuery(kMCUVersion, {v}); }
KRM5830_API int GetHWVersion(int* v) { return runQuery(kHWVersion, {v}); }
KRM5830_API int GetDTPVersion(int* v) { return runQuery(kDTPVersion, {v}); }
KRM5830_API int GetBLVersion(int* v) { return runQuery(kBLVersion, {v}); }
KRM5830_API int GetIgnitionStatus(int* v) { return runQuery(kIgnition, {v}); }
// A raw word of 123 is reported as 12300.
KRM5830_API int GetSupplyVoltage(int* mv) { return runQuery(kSupplyVoltage, {mv}); }
KRM5830_API int GetPowerType(int* v) { return runQuery(kPowerType, {v}); }

}  // extern "C"
