/* SPDX-License-Identifier: MIT */
// The simulator's end of the serial line: the master of a pseudo-terminal
// (optionally named by a symbolic link) or a real serial device.
#pragma once

#include <memory>
#include <string>

namespace krm5830::sim {

class Port {
public:
    // Creates a pseudo-terminal in raw mode; `linkPath` (may be empty) is kept
    // pointing at its slave. Returns nullptr and sets `error` on failure.
    static std::unique_ptr<Port> openPty(const std::string& linkPath, std::string& error);
    // Opens a serial device at 115200 8N1, raw.
    static std::unique_ptr<Port> openDevice(const std::string& device, const std::string& linkPath,
                                            std::string& error);

    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    int fd() const { return fd_; }
    // The path the host opens: the pseudo-terminal's slave, or the device.
    const std::string& path() const { return path_; }
    bool isPty() const { return pty_; }

    // Hangs up: closes the master, creates a new pseudo-terminal and points the
    // link at it. On failure the port is closed and `error` set.
    bool renew(std::string& error);

private:
    Port() = default;
    bool createPty(std::string& error);
    bool updateLink(std::string& error);
    void close();
    void removeLink();

    int fd_ = -1;
    bool pty_ = false;
    std::string path_;
    std::string link_;
    bool linked_ = false;
};

}  // namespace krm5830::sim
