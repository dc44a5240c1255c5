// SPDX-License-Identifier: MIT
// SMBIOS walk and string extraction over arbitrary tables, through the pure
// walk and through both exports with arbitrary caller buffer sizes. The walk
// is compared with a plain transcription of the table rules; the exports must
// agree with the walk and never touch a byte outside the caller's buffer.
// The fuzzed bytes can be placed behind a chain of filler structures so that
// they reach the end of the 64000-byte area.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bios.h"
#include "fuzz_check.h"
#include "krm5830.h"

using namespace krm5830;
using bios::kAreaSize;

namespace {

// The table rules, read straight: structures are walked by formatted length
// plus string set; bytes past a structure (or the area) read as zero.
struct Reference {
    const std::vector<uint8_t>& area;

    size_t stringSetSize(size_t from) const {
        if (from >= kAreaSize - 1) return 0;
        for (size_t j = from; j + 1 < kAreaSize; ++j)
            if (area[j] == 0 && area[j + 1] == 0) return j - from + 2;
        return 0;
    }

    std::optional<std::string> version() const {
        for (size_t p = 0;;) {
            if (p + 2 > kAreaSize) return std::nullopt;
            const size_t length = area[p + 1];
            const size_t size = length + stringSetSize(p + length);
            if (area[p] == 0) {
                if (size >= kAreaSize) return std::nullopt;
                return extract(p, size, length);
            }
            if (size == 0) return std::nullopt;
            p += size;
        }
    }

    std::string extract(size_t p, size_t size, size_t length) const {
        auto at = [&](size_t offset) -> uint8_t {
            return offset < size && p + offset < kAreaSize ? area[p + offset] : 0;
        };
        std::vector<std::string> strings;
        if (at(length) != 0 || at(length + 1) != 0) {
            for (size_t pos = length; strings.size() < bios::kMaxStrings;) {
                std::string s;
                size_t end = pos;
                for (; at(end) != 0; ++end) s.push_back(static_cast<char>(at(end)));
                strings.push_back(s.substr(0, bios::kMaxStringLength));
                if (at(end + 1) == 0 && at(end + 2) == 0) break;
                pos = end + 1;
            }
        }
        const size_t wanted = at(5);
        return wanted >= 1 && wanted <= strings.size() ? strings[wanted - 1] : std::string();
    }
};

// Non-zero-type structures of 6..257 bytes adding up to exactly `total`.
void appendFiller(std::vector<uint8_t>& table, size_t total) {
    if (total < 6) return;
    for (size_t left = total; left > 0;) {
        size_t size = std::min<size_t>(left, 257);
        if (left - size > 0 && left - size < 6) size = left - 6;
        table.push_back(0x7E);                                  // OEM type
        table.push_back(static_cast<uint8_t>(size - 2));        // formatted length
        table.insert(table.end(), size - 4, 0x55);              // handle and fields
        table.insert(table.end(), {0, 0});                      // no strings
        left -= size;
    }
}

// The exports read the table from a file; an in-memory one keeps this fast.
int tableFile() {
    static const int fd = [] {
        const int fd = memfd_create("smbios", MFD_CLOEXEC);
        FUZZ_CHECK(fd >= 0);
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        setenv("KRM5830_SMBIOS_TABLE", path.c_str(), 1);
        return fd;
    }();
    return fd;
}

void publish(const std::vector<uint8_t>& table) {
    const int fd = tableFile();
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, table.data(), table.size(), 0) == static_cast<ssize_t>(table.size()));
}

constexpr uint8_t kCanary = 0xA5;

void checkNarrowExport(const std::optional<std::string>& expected, int size) {
    // A buffer of exactly `size` bytes, so a write past it is caught.
    std::vector<char> buffer(static_cast<size_t>(std::max(size, 1)), static_cast<char>(kCanary));
    const unsigned char rc = Get_BIOS_Version(buffer.data(), size);
    const bool untouched = std::all_of(buffer.begin(), buffer.end(),
                                       [](char c) { return c == static_cast<char>(kCanary); });
    if (!expected || size <= 0) {
        FUZZ_CHECK(rc == 0 && untouched);
    } else if (expected->size() + 1 > static_cast<size_t>(size)) {
        FUZZ_CHECK(rc == 0 && buffer[0] == '\0');
    } else {
        FUZZ_CHECK(rc == 1);
        FUZZ_CHECK(std::equal(expected->begin(), expected->end(), buffer.begin()));
        FUZZ_CHECK(buffer[expected->size()] == '\0');
    }
}

void checkWideExport(const std::optional<std::string>& expected, unsigned count) {
    const wchar_t canary = 0x5A5A;
    std::vector<wchar_t> buffer(std::max(count, 1u), canary);
    const unsigned char rc = Get_BIOS_Version_W(buffer.data(), count);
    const bool untouched =
        std::all_of(buffer.begin(), buffer.end(), [&](wchar_t c) { return c == canary; });
    if (!expected || expected->size() >= count) {
        FUZZ_CHECK(rc == 0 && untouched);
        return;
    }
    FUZZ_CHECK(rc == 1);
    FUZZ_CHECK(buffer[expected->size()] == L'\0');
    // The C locale (or the byte-wise fallback) widens each byte to itself.
    for (size_t i = 0; i < expected->size(); ++i)
        FUZZ_CHECK(buffer[i] == static_cast<wchar_t>(static_cast<unsigned char>((*expected)[i])));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const size_t fillerBytes =
        input.ConsumeBool() ? input.ConsumeIntegralInRange<size_t>(0, kAreaSize + 16) : 0;
    const int narrowSize = input.ConsumeIntegralInRange<int>(-1, 1100);
    const unsigned wideCount = input.ConsumeIntegralInRange<unsigned>(0, 1100);

    std::vector<uint8_t> table;
    appendFiller(table, fillerBytes);
    const std::vector<uint8_t> tail = input.ConsumeRemainingBytes<uint8_t>();
    table.insert(table.end(), tail.begin(), tail.end());

    std::optional<std::string> expected;
    if (table.size() < kAreaSize) {
        static std::vector<uint8_t> area(kAreaSize);
        std::fill(std::copy(table.begin(), table.end(), area.begin()), area.end(), 0);
        expected = Reference{area}.version();

        bios::Version version;
        const bool found = bios::findVersion(area.data(), version);
        FUZZ_CHECK(found == expected.has_value());
        if (found) {
            FUZZ_CHECK(version.length == expected->size());
            FUZZ_CHECK(std::equal(expected->begin(), expected->end(), version.text));
        }
    }

    publish(table);
    checkNarrowExport(expected, narrowSize);
    checkWideExport(expected, wideCount);
    return 0;
}
