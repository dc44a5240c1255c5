// SPDX-License-Identifier: MIT
#include "bios.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "krm5830.h"

namespace krm5830::bios {

namespace {

// Size of the string set that starts at `from`: up to and including the first
// double zero, or 0 when there is none inside the area.
size_t stringSetSize(const uint8_t* area, size_t from) {
    if (from >= kAreaSize - 1) return 0;
    for (size_t j = from; j + 1 < kAreaSize; ++j)
        if (area[j] == 0 && area[j + 1] == 0) return j - from + 2;
    return 0;
}

// Structure bytes; anything past the structure's end reads as 0.
struct StructureView {
    const uint8_t* area;
    size_t start;
    size_t size;
    uint8_t at(size_t offset) const {
        return offset < size && start + offset < kAreaSize ? area[start + offset] : 0;
    }
};

Version extractString(const StructureView& s, uint8_t length, uint8_t wanted) {
    Version none;
    size_t pos = length;
    if (wanted == 0 || (s.at(pos) == 0 && s.at(pos + 1) == 0)) return none;
    for (size_t number = 1; number <= kMaxStrings; ++number) {
        size_t end = pos;
        while (s.at(end) != 0) ++end;
        if (number == wanted) {
            return {reinterpret_cast<const char*>(s.area + s.start + pos),
                    std::min(end - pos, kMaxStringLength)};
        }
        if (s.at(end + 1) == 0 && s.at(end + 2) == 0) break;
        pos = end + 1;
    }
    return none;
}

}  // namespace

bool findVersion(const uint8_t* area, Version& version) {
    size_t p = 0;
    for (;;) {
        if (p + 2 > kAreaSize) return false;
        const uint8_t type = area[p];
        const uint8_t length = area[p + 1];
        const size_t size = length + stringSetSize(area, p + length);
        if (type == 0) {
            if (size >= kAreaSize) return false;
            const StructureView s{area, p, size};
            version = extractString(s, length, s.at(5));
            return true;
        }
        if (size == 0) return false;
        p += size;
    }
}

}  // namespace krm5830::bios

using namespace krm5830::bios;

namespace {
// The walk's result for this call; false when there is no version to give.
bool currentVersion(std::unique_ptr<uint8_t[]>& area, Version& version) {
    area = readTableArea();
    return area != nullptr && findVersion(area.get(), version);
}
}  // namespace

extern "C" {

KRM5830_API unsigned char Get_BIOS_Version(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    std::unique_ptr<uint8_t[]> area;
    Version version;
    if (!currentVersion(area, version)) return 0;
    if (version.length + 1 > static_cast<size_t>(size)) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, version.text, version.length);
    buffer[version.length] = '\0';
    return 1;
}

KRM5830_API unsigned char Get_BIOS_Version_W(wchar_t* buffer, unsigned count) {
    if (buffer == nullptr) return 0;
    std::unique_ptr<uint8_t[]> area;
    Version version;
    if (!currentVersion(area, version)) return 0;
    if (version.length >= count) return 0;

    // Converted in the caller's current C locale; bytes it cannot convert are
    // widened one by one, so the text always arrives terminated.
    char narrow[kMaxStringLength + 1];
    std::memcpy(narrow, version.text, version.length);
    narrow[version.length] = '\0';
    const char* src = narrow;
    std::mbstate_t state{};
    if (std::mbsrtowcs(buffer, &src, count, &state) == static_cast<size_t>(-1)) {
        for (size_t i = 0; i <= version.length; ++i)
            buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(narrow[i]));
    }
    return 1;
}

}  // extern "C"
