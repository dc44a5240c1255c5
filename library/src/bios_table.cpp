// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "bios.h"

namespace krm5830::bios {

std::unique_ptr<uint8_t[]> readTableArea() {
    auto area = std::make_unique<uint8_t[]>(kAreaSize);  // value-initialised: zero
    const char* path = secure_getenv("KRM5830_SMBIOS_TABLE");
    if (path == nullptr || *path == '\0') path = "/sys/firmware/dmi/tables/DMI";

    // Non-blocking, and regular files only (the sysfs attribute is one): a
    // FIFO or a device would block or never end. Anything else reads as an
    // unreadable table.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return area;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return area;
    }
    size_t total = 0;
    uint8_t probe = 0;
    for (;;) {
        // One byte past the area tells an oversized table apart.
        const bool full = total == kAreaSize;
        const ssize_t n = full ? ::read(fd, &probe, 1) : ::read(fd, area.get() + total, kAreaSize - total);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (full) {
            ::close(fd);
            return nullptr;
        }
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    if (total == kAreaSize) return nullptr;
    return area;
}

}  // namespace krm5830::bios
