/* SPDX-License-Identifier: MIT */
// Carries control lines to and from the control socket's clients and,
// optionally, standard input (replies then go to standard output).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krm5830::sim {

class ControlServer {
public:
    using Runner = std::function<std::string(std::string_view line)>;

    ControlServer() = default;
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens on a Unix-domain stream socket at `path`, mode 0600 (a stale
    // socket there is replaced; a live one or any other file is not).
    bool listen(const std::string& path, std::string& error);
    void readStdin();

    // Appends the descriptors to watch; `service` must see the same vector after poll.
    void addTo(std::vector<pollfd>& fds);
    void service(const std::vector<pollfd>& fds, const Runner& run);
    // Sends what is still queued, without waiting.
    void flush();

private:
    struct Client {
        Client(int inFd, int outFd) : in(inFd), out(outFd) {}
        int in = -1;
        int out = -1;  // same as `in` for sockets; standard output for standard input
        std::string input;
        std::string output;
        bool discarding = false;  // inside an overlong line
        bool closed = false;
        bool held = false;  // told once that its requests wait for it to read
    };
    void accept();
    void receive(Client& client, const Runner& run);
    void send(Client& client);
    void drop(Client& client);

    int listener_ = -1;
    std::string path_;
    std::pair<dev_t, ino_t> socketId_{};
    std::vector<Client> clients_;
    size_t firstIndex_ = 0;
};

}  // namespace krm5830::sim
