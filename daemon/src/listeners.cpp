// SPDX-License-Identifier: MIT
#include "listeners.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace krm5830d {

namespace {

// Produces the sockets the server accepts on: those systemd passed, if there are any, or else ones
// bound here at the configured paths. A socket made here is bound owner-only, gets its group and
// mode, and starts listening last, so nobody connects before its access rights are in place. The
// device and inode recorded on the way let closeListeners remove only files that are still this
// service's own. Setup failures are thrown as std::runtime_error, after undoing what was already
// bound.
constexpr int kBacklog = 128;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with a 108-byte field the longest path is 107 characters.
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// A socket left by a service that died is replaced; one that answers is not.
void clearStale(const std::string& path) {
    struct stat st{};
    // lstat does not follow links, so a symbolic link at the path is refused below as not a
    // socket.
    if (lstat(path.c_str(), &st) != 0) return;
    if (!S_ISSOCK(st.st_mode)) throw std::runtime_error(path + " exists and is not a socket");
    const sockaddr_un address = addressOf(path);
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file outlives its process, but connecting to it is then refused; a listening
    // service's backlog takes the connection even before it accepts.
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (live) throw std::runtime_error("another service already listens on " + path);
    // bind fails on a path that exists, even when nobody uses it.
    unlink(path.c_str());
}

void setGroup(const std::string& path, const std::string& name, bool required) {
    const group* g = getgrnam(name.c_str());
    // An owner of -1 leaves the owner unchanged.
    if (g != nullptr && chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid) == 0) return;
    const std::string why = g == nullptr ? "no such group" : std::strerror(errno);
    if (required) throw std::runtime_error("cannot give " + path + " the group " + name + ": " + why);
    std::fprintf(stderr, "krm5830d: %s keeps its group (group %s: %s)\n", path.c_str(), name.c_str(), why.c_str());
}

Listener bindListener(const std::string& path, mode_t mode, const std::string& group, bool groupRequired,
                      bool readOnly) {
    // "/run/x/a.sock" gives "/run/x" and "/a.sock" gives an empty string. "a.sock" has no slash
    // and comes back whole, which the test against path catches.
    const std::string dir = path.substr(0, path.find_last_of('/'));
    // Reachable by every client whatever the umask: the sockets' own modes decide.
    if (!dir.empty() && dir != path && mkdir(dir.c_str(), 0755) == 0) (void)chmod(dir.c_str(), 0755);
    clearStale(path);
    const sockaddr_un address = addressOf(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("cannot create a socket: ") + std::strerror(errno));
    // Owner-only until group and mode are set, so no one slips in meanwhile.
    const mode_t old = umask(0177);
    // bind creates the file with mode 0777 less the umask, here 0600. The umask belongs to the
    // whole process, so it is restored at once.
    const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved now because close may overwrite errno.
    const int bindError = errno;
    umask(old);
    if (bound != 0) {
        close(fd);
        throw std::runtime_error("cannot bind " + path + ": " + std::strerror(bindError));
    }
    Listener listener{fd, readOnly, path};
    try {
        struct stat made{};
        if (lstat(path.c_str(), &made) != 0)
            throw std::runtime_error("cannot set up " + path + ": " + std::strerror(errno));
        // Recorded before the steps that can fail, as the cleanup below compares them before it
        // unlinks.
        listener.device = made.st_dev;
        listener.inode = made.st_ino;
        if (!group.empty()) setGroup(path, group, groupRequired);
        // The mode follows the group, so that group access is not opened to the file's initial
        // group.
        if (chmod(path.c_str(), mode) != 0 || listen(fd, kBacklog) != 0)
            throw std::runtime_error("cannot set up " + path + ": " + std::strerror(errno));
    } catch (...) {
        std::vector<Listener> one{listener};
        closeListeners(one);
        throw;
    }
    return listener;
}

std::vector<Listener> activatedListeners() {
    char** names = nullptr;
    // The 1 removes systemd's variables from the environment, so a second call would find nothing.
    // A count of zero or less leaves the list empty, and openListeners then binds its own.
    const int n = sd_listen_fds_with_names(1, &names);
    std::vector<Listener> listeners;
    for (int i = 0; i < n; ++i) {
        const int fd = SD_LISTEN_FDS_START + i;
        const std::string name = names != nullptr && names[i] != nullptr ? names[i] : "";
        // A known name wins over position; with any other name the second descriptor is the
        // read-only one.
        const bool readOnly = name == "read-only" || (name != "full" && i == 1);
        if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) <= 0)
            throw std::runtime_error("passed descriptor " + std::to_string(fd) + " is not a listening stream socket");
        // Accepting only when poll says so still must not block: a client may leave in between.
        (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
        // The empty path tells closeListeners to leave the socket file alone.
        listeners.push_back({fd, readOnly, {}});
    }
    if (names != nullptr) {
        for (int i = 0; i < n; ++i) std::free(names[i]);
        std::free(names);
    }
    return listeners;
}

}  // namespace

std::vector<Listener> openListeners(const Options& options) {
    auto listeners = activatedListeners();
    if (!listeners.empty()) return listeners;
    listeners.push_back(bindListener(options.socket, 0660, options.group, options.groupGiven, false));
    if (!options.readOnlySocket.empty()) {
        try {
            const bool grouped = !options.readOnlyGroup.empty();
            // Without a group every local user may connect, which is acceptable only because this
            // listener is marked read-only.
            listeners.push_back(bindListener(options.readOnlySocket, grouped ? 0660 : 0666, options.readOnlyGroup,
                                             grouped, true));
        } catch (...) {
            // The full-access socket already exists on disk and would otherwise be left behind.
            closeListeners(listeners);
            throw;
        }
    }
    return listeners;
}

void closeListeners(std::vector<Listener>& listeners) {
    for (auto& l : listeners) {
        struct stat now{};
        // Only our own: a successor may have replaced the file meanwhile.
        if (!l.path.empty() && lstat(l.path.c_str(), &now) == 0 && now.st_dev == l.device && now.st_ino == l.inode)
            unlink(l.path.c_str());
        if (l.fd >= 0) close(l.fd);
    }
    listeners.clear();
}

}  // namespace krm5830d
