// SPDX-License-Identifier: MIT
#include "small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace krm5830mqtt::testing {

// Mounts a 512 KiB tmpfs over a temporary directory, where one filler file can use up the space; a
// failed mount is kept as text, not thrown.
SmallDisk::SmallDisk() {
    if (::mount("krm5830-test", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=512k,mode=0755") == 0)
        mounted_ = true;
    else
        why_ = std::string("cannot mount a small tmpfs for the full disk (") + std::strerror(errno) + ")";
}

SmallDisk::~SmallDisk() {
    // Runs before dir_ is destroyed, so the mount has left the path by then; MNT_DETACH works even
    // while files are open.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
    const int fd = ::open(path("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the filler");
    const std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error != ENOSPC) throw std::runtime_error(std::string("filling the disk: ") + std::strerror(error));
}

void SmallDisk::free() { ::unlink(path("filler").c_str()); }

}  // namespace krm5830mqtt::testing
