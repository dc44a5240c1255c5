// SPDX-License-Identifier: MIT
#include "control_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace krm5830::sim {

namespace {

constexpr size_t kMaxLine = 4096;
// Replies waiting for a client that does not read them: past this its
// requests are left unread until it catches up.
constexpr size_t kMaxUnsent = 64 * 1024;

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool answers(const sockaddr_un& addr) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

ControlServer::~ControlServer() {
    for (Client& c : clients_) drop(c);
    if (listener_ >= 0) {
        ::close(listener_);
        // Only our own socket: the name may have been taken over since.
        struct stat st{};
        if (::lstat(path_.c_str(), &st) == 0 && std::pair(st.st_dev, st.st_ino) == socketId_) ::unlink(path_.c_str());
    }
}

bool ControlServer::listen(const std::string& path, std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        error = "control socket path too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Replace a socket left behind by an earlier run, but never another kind of
    // file, nor the socket of a simulator still running.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !answers(addr)) ::unlink(path.c_str());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Whoever may connect may drive the MCU: owner only, whatever the umask.
    // The umask is the only way to create the socket without a moment at a wider mode.
    const mode_t oldMask = ::umask(0177);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int bindErrno = errno;
    ::umask(oldMask);
    errno = bindErrno;
    if (!bound || ::listen(fd, 8) != 0 || ::lstat(path.c_str(), &st) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    listener_ = fd;
    path_ = path;
    socketId_ = {st.st_dev, st.st_ino};
    return true;
}

void ControlServer::readStdin() {
    setNonBlocking(STDIN_FILENO);
    clients_.emplace_back(STDIN_FILENO, STDOUT_FILENO);
}

void ControlServer::addTo(std::vector<pollfd>& fds) {
    std::erase_if(clients_, [](const Client& c) { return c.closed; });
    firstIndex_ = fds.size();
    fds.push_back({listener_, POLLIN, 0});  // a negative fd is skipped by poll
    for (const Client& c : clients_) {
        fds.push_back({c.output.size() < kMaxUnsent ? c.in : -1, POLLIN, 0});
        fds.push_back({c.output.empty() ? -1 : c.out, POLLOUT, 0});
    }
}

void ControlServer::service(const std::vector<pollfd>& fds, const Runner& run) {
    const size_t known = clients_.size();  // accept() may add more
    for (size_t i = 0; i < known; ++i) {
        Client& c = clients_[i];
        const pollfd& in = fds[firstIndex_ + 1 + 2 * i];
        const pollfd& out = fds[firstIndex_ + 2 + 2 * i];
        if (in.revents) receive(c, run);
        if (!c.closed && (out.revents || !c.output.empty())) send(c);
    }
    if (fds[firstIndex_].revents & POLLIN) accept();
}

void ControlServer::flush() {
    for (Client& c : clients_)
        if (!c.closed) send(c);
}

void ControlServer::accept() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        clients_.emplace_back(fd, fd);
    }
}

void ControlServer::receive(Client& c, const Runner& run) {
    char buf[1024];
    while (c.output.size() < kMaxUnsent) {
        const ssize_t n = ::read(c.in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            send(c);  // replies to the last lines still go out
            drop(c);
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char ch = buf[i];
            if (ch != '\n') {
                if (c.input.size() < kMaxLine) c.input += ch;
                else c.discarding = true;
                continue;
            }
            if (c.discarding) c.output += "ERR line too long\n";
            else c.output += run(c.input) + "\n";
            c.input.clear();
            c.discarding = false;
        }
    }
    if (c.output.size() >= kMaxUnsent && !c.held) {
        std::fprintf(stderr, "krm5830-mcu-sim: a control client does not read its replies; its requests wait\n");
        c.held = true;
    }
}

void ControlServer::send(Client& c) {
    while (!c.output.empty()) {
        const ssize_t n = c.in == c.out ? ::send(c.out, c.output.data(), c.output.size(), MSG_NOSIGNAL)
                                        : ::write(c.out, c.output.data(), c.output.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            drop(c);
            return;
        }
        c.output.erase(0, static_cast<size_t>(n));
    }
}

void ControlServer::drop(Client& c) {
    if (c.closed) return;
    if (c.in != STDIN_FILENO) ::close(c.in);
    c.closed = true;
    c.input.clear();
    c.output.clear();
}

}  // namespace krm5830::sim
