/* SPDX-License-Identifier: MIT */
// BIOS version from the raw SMBIOS structure table: the walk to the BIOS
// Information structure (type 0) and its version string, as pure functions
// over a zero-filled table area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace krm5830::bios {

inline constexpr size_t kAreaSize = 64000;
inline constexpr size_t kMaxStrings = 25;
inline constexpr size_t kMaxStringLength = 999;

struct Version {
    const char* text = "";  // points into the area, or at a static empty string
    size_t length = 0;
};

// `area` holds kAreaSize bytes. Returns false when the walk fails (a structure
// of size 0, the area runs out, an oversized BIOS structure).
bool findVersion(const uint8_t* area, Version& version);

// Fills a fresh zeroed area with the raw table ($KRM5830_SMBIOS_TABLE, else the
// firmware's table in sysfs). A table that cannot be read leaves the area zero;
// nullptr when the table is kAreaSize bytes or longer.
std::unique_ptr<uint8_t[]> readTableArea();

}  // namespace krm5830::bios
