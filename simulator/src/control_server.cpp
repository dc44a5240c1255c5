// SPDX-License-Identifier: MIT
#include "control_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace krm5830::sim {

namespace {

constexpr size_t kMaxLine = 4096;

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

ControlServer::~ControlServer() {
    for (Client& c : clients_) drop(c);
    if (listener_ >= 0) {
        ::close(listener_);
        ::unlink(path_.c_str());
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
    // Replace a socket left behind by an earlier run, but never another kind of file.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    listener_ = fd;
    path_ = path;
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
        fds.push_back({c.in, POLLIN, 0});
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
    for (;;) {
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
