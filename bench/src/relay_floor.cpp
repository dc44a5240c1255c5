// SPDX-License-Identifier: MIT
#include "relay_floor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "raw_client.h"

namespace bench {

namespace {

// Runs in the forked child: system calls only, no allocation.
[[noreturn]] void relay(int line, int listener, const uint8_t* greeting, size_t greetingLen) {
    // One level-triggered epoll set watches the listener, the line and the current client. Bytes
    // left over after a 4096-byte read simply make the descriptor ready again.
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    // epoll_ctl copies the event, so the same struct can be refilled for each descriptor.
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    event.data.fd = line;
    epoll_ctl(poller, EPOLL_CTL_ADD, line, &event);
    int client = -1;
    uint8_t buffer[4096];
    for (;;) {
        epoll_event ready[8];
        const int n = epoll_wait(poller, ready, 8, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listener) {
                const int accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                // The listener does not block, so a connection that vanished before the accept
                // gives an error here instead of stalling the relay.
                if (accepted < 0) continue;
                // One client at a time: a newcomer replaces the previous one, and closing that one
                // also removes it from the epoll set.
                if (client >= 0) close(client);
                client = accepted;
                (void)send(client, greeting, greetingLen, MSG_NOSIGNAL);
                event.data.fd = client;
                epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
            } else if (fd == line) {
                // The line is read even when no client is connected. Its bytes are then dropped;
                // left unread, they would wake the loop without end.
                const ssize_t got = read(line, buffer, sizeof buffer);
                if (got > 0 && client >= 0) (void)send(client, buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
            } else {
                const ssize_t got = read(fd, buffer, sizeof buffer);
                if (got > 0) {
                    const ssize_t sent = write(line, buffer, static_cast<size_t>(got));
                    (void)sent;  // a line that takes nothing shows as a failed exchange
                } else if (got == 0 || errno != EAGAIN) {
                    // Reached on end of file or a real error; EAGAIN only means there is nothing
                    // to read yet and keeps the client.
                    close(fd);  // closing ends its watch
                    if (fd == client) client = -1;
                }
            }
        }
    }
}

}  // namespace

RelayFloor::RelayFloor(const std::string& line, const std::string& socket) {
    // Everything the child needs is made before the fork.
    const int lineFd = open(line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lineFd < 0) throw std::runtime_error("relay: cannot open " + line);
    // Raw mode stops the terminal layer from echoing or translating bytes of the binary frames.
    termios tio{};
    if (tcgetattr(lineFd, &tio) == 0) {
        cfmakeraw(&tio);
        (void)tcsetattr(lineFd, TCSANOW, &tio);
    }
    // Zeroed first, and the copy leaves the last byte alone, so the path is always terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    // Listening starts before the fork, so a client may connect as soon as the constructor
    // returns; the backlog holds it until the child accepts.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
        close(lineFd);
        if (listener >= 0) close(listener);
        throw std::runtime_error("relay: cannot listen at " + socket);
    }
    // The service's greeting: the line is up.
    const krm5830::testing::Bytes greeting = krm5830::testing::encode(0x7E, 1, 1, {1});
    pid_ = fork();
    if (pid_ == 0) relay(lineFd, listener, greeting.data(), greeting.size());
    // The child has its own copies of both descriptors. Closing the parent's before the fork
    // result is checked covers a failed fork too.
    close(lineFd);
    close(listener);
    if (pid_ < 0) throw std::runtime_error("relay: cannot fork");
}

RelayFloor::~RelayFloor() {
    if (pid_ <= 0) return;
    // The relay loop has no way out of its own, so it is killed; waitpid then collects it and
    // leaves no zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

// The first field of schedstat is the time spent on the CPU. It grows over the life of the
// process, so the cost of an interval is the difference of two calls. An unreadable file gives 0.
int64_t RelayFloor::cpuNs() const {
    std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
    long long ns = 0;
    schedstat >> ns;
    return ns;
}

}  // namespace bench
