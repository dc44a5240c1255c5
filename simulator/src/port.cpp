// SPDX-License-Identifier: MIT
#include "port.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace krm5830::sim {

namespace {

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

bool makeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::cfsetspeed(&t, B115200) == 0 && ::tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

std::unique_ptr<Port> Port::openPty(const std::string& linkPath, std::string& error) {
    std::unique_ptr<Port> port(new Port);
    port->pty_ = true;
    port->link_ = linkPath;
    if (!port->createPty(error) || !port->updateLink(error)) return nullptr;
    return port;
}

std::unique_ptr<Port> Port::openDevice(const std::string& device, const std::string& linkPath, std::string& error) {
    std::unique_ptr<Port> port(new Port);
    port->fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port->fd_ < 0) {
        error = failure("cannot open " + device);
        return nullptr;
    }
    if (!makeRaw(port->fd_)) {
        error = failure("cannot configure " + device);
        return nullptr;
    }
    ::tcflush(port->fd_, TCIOFLUSH);
    port->path_ = device;
    port->link_ = linkPath;
    if (!port->updateLink(error)) return nullptr;
    return port;
}

Port::~Port() {
    close();
    removeLink();
}

// Removes the link only while it is ours: another program may have taken the name since.
void Port::removeLink() {
    if (!linked_) return;
    char target[256];
    const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
    if (n >= 0 && std::string(target, static_cast<size_t>(n)) == path_) ::unlink(link_.c_str());
    linked_ = false;
}

void Port::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Port::createPty(std::string& error) {
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error = failure("cannot create a pseudo-terminal");
        return false;
    }
    char name[128];
    // Termios calls on the master configure the slave.
    if (::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0 || ::ptsname_r(fd_, name, sizeof name) != 0 ||
        !makeRaw(fd_) || ::fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) {
        error = failure("cannot set up the pseudo-terminal");
        close();
        return false;
    }
    path_ = name;
    return true;
}

bool Port::updateLink(std::string& error) {
    if (link_.empty()) return true;
    // Only a link may be replaced: a file or directory at that name is someone's data.
    struct stat st{};
    if (::lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        error = "cannot make the link " + link_ + ": something other than a symbolic link is there";
        return false;
    }
    // Never leave a moment without a link: make a new one under a free name, then
    // rename it over. symlink() never replaces, so nothing found there is touched.
    std::string temp;
    for (int attempt = 0;; ++attempt) {
        temp = link_ + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(attempt);
        if (::symlink(path_.c_str(), temp.c_str()) == 0) break;
        if (errno != EEXIST || attempt == 100) {
            error = failure("cannot make the link " + link_);
            return false;
        }
    }
    if (::rename(temp.c_str(), link_.c_str()) != 0) {
        error = failure("cannot make the link " + link_);
        ::unlink(temp.c_str());
        return false;
    }
    linked_ = true;
    return true;
}

bool Port::renew(std::string& error) {
    close();
    return createPty(error) && updateLink(error);
}

}  // namespace krm5830::sim
