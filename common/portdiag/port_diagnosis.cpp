// SPDX-License-Identifier: MIT
#include "port_diagnosis.h"

#include "port_candidates.h"
#include "port_holders.h"

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace portdiag {

namespace {

// Finds out why a port cannot be opened by trying it, and turns the result into a sentence, a path
// and an errno value. examine sorts a path by stat: a socket goes to probeDaemon, which connects
// and reads the greeting, and other paths go to an access check and then probeOpen. Each returns a
// Finding, and diagnosePortFailure reports the first one that is not merely absent. The probes
// really open and connect, and a silent socket can hold the caller for about a second.
enum class Cause { Absent, Permission, Busy, NotSerial, Daemon, Other };

// The text is a clause without a lead-in; diagnosePortFailure puts "cannot open the MCU's port: "
// before it.
struct Finding {
    Cause cause;
    std::string text;
    int error = 0;  // 0: the cause's usual errno (errnoOf)
};

// The error stored in the finding wins, so EPERM stays EPERM where the cause alone would give
// EACCES.
int errnoOf(const Finding& f) {
    if (f.error != 0) return f.error;
    switch (f.cause) {
    case Cause::Absent: return ENOENT;
    case Cause::Permission: return EACCES;
    case Cause::Busy: return EBUSY;
    case Cause::NotSerial: return ENOTTY;
    case Cause::Daemon: return ENOLINK;
    case Cause::Other: break;
    }
    return EIO;
}

// A group id without an entry in the group database is shown as its number. The name is copied at
// once, since getgrgid may reuse its storage.
std::string groupName(gid_t gid) {
    if (const group* g = getgrgid(gid)) return g->gr_name;
    return std::to_string(gid);
}

// The example is used only when no holder can be named; with known holders the real names replace
// it.
std::string inUse(const std::string& path, const std::string& example) {
    const std::string holders = describeHolders(findHolders(path));
    if (holders.empty()) return path + " is in use by another program" + example;
    return path + " is in use by another program: " + holders + "; close it and try again";
}

// Joining the group helps only if the group has both read and write permission and is not group 0.
// A device with mode 0660 and group dialout gets the usermod advice; the same device with mode
// 0600 gets the udev advice.
std::string permissionAdvice(const std::string& path, const struct stat& st) {
    const std::string group = groupName(st.st_gid);
    const bool groupMayWrite = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    if (groupMayWrite && st.st_gid != 0)
        return path + " belongs to group '" + group + "'; add the user to it (sudo usermod -aG " + group +
               " \"$USER\") and log in again";
    return "only its owner may open " + path +
           "; give it to the serial devices' group (for example dialout, with a udev rule) and add the user to that group";
}

// The device is there and may be opened; see what stops the library.
Finding probeOpen(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming this process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because building the texts below may change errno.
        const int err = errno;
        if (err == EBUSY) return {Cause::Busy, inUse(path, ""), EBUSY};
        if (err == EACCES || err == EPERM) return {Cause::Permission, "permission denied on " + path, err};
        if (err == EIO || err == ENXIO || err == ENODEV)
            return {Cause::NotSerial, path + " has no serial port behind it (" + std::strerror(err) + ")", err};
        return {Cause::Other, path + ": " + std::strerror(err), err};
    }
    // This stands if the tests below find nothing: the path opened, is a terminal and could be
    // locked, which leaves the line setup as the cause. The lock is only a trial and ends with the
    // close.
    Finding finding{Cause::Other, path + " could not be set up as a serial line (115200 8N1)", EIO};
    if (!isatty(fd))
        finding = {Cause::NotSerial, path + " is not a serial device", ENOTTY};
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        finding = {Cause::Busy, inUse(path, " (for example a running 'krm5830ctl watch' or the utility)"), EBUSY};
    ::close(fd);
    return finding;
}

// What krm5830d said on connecting: its greeting states its line (a frame of
// group 0x7E, kind 1, command 1 and one data byte: 0 down, 1 up, 2 full and
// closing), after a version notice (command 4) from a newer service.
enum class Greeting { Down, Up, Full, Silent };

Greeting readGreeting(int fd) {
    // The state byte follows these four, so a complete frame takes five bytes.
    constexpr uint8_t kLineState[] = {0xF1, 0x7E, 0x01, 0x01};
    constexpr std::chrono::milliseconds kWait{1000};
    // One deadline covers the whole greeting, so data arriving in small pieces cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    uint8_t got[64];
    size_t have = 0;
    while (have < sizeof got) {
        // The search restarts from the first byte after each read, so it finds a frame that was
        // split between reads or that follows a notice. The bound requires the state byte to have
        // arrived: with 4 bytes held, offset 0 is not tried; with 5 it is.
        for (size_t at = 0; at + sizeof kLineState < have; ++at) {
            if (std::memcmp(got + at, kLineState, sizeof kLineState) != 0) continue;
            const uint8_t state = got[at + sizeof kLineState];
            // A state other than 1 or 2 counts as Down.
            return state == 2 ? Greeting::Full : state == 1 ? Greeting::Up : Greeting::Down;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A timeout and a failed poll, including one interrupted by a signal, both end as Silent.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, got + have, sizeof got - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    return Greeting::Silent;
}

// The kit names the read-only socket so (krm5830-ro.sock); its limit is a flag of its own.
bool isReadOnlySocket(const std::string& path) {
    constexpr std::string_view kEnding = "-ro.sock";
    // The length is tested first because the subtraction would wrap on a shorter path.
    // "krm5830-ro.sock" has 15 characters, so the last 8 are compared from position 7.
    return path.size() >= kEnding.size() && path.compare(path.size() - kEnding.size(), kEnding.size(), kEnding) == 0;
}

// A socket stands for krm5830d, which owns the line and serves clients.
Finding probeDaemon(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused too, since the terminating null needs a byte.
    if (path.size() >= sizeof address.sun_path) return {Cause::Other, path + ": socket path too long", ENAMETOOLONG};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {Cause::Other, path + ": " + std::strerror(errno), errno};
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Kept before reading the greeting and closing, which can overwrite errno. It has meaning only
    // when connect failed.
    const int err = errno;
    const Greeting greeting = result == 0 ? readGreeting(fd) : Greeting::Silent;
    ::close(fd);
    if (result == 0) {
        switch (greeting) {
        case Greeting::Full:
            return {Cause::Daemon,
                    "krm5830d is running but the service is full: it serves as many programs as it may at once; "
                    "close one, or raise its " +
                        std::string(isReadOnlySocket(path) ? "--max-read-only-clients" : "--max-clients"),
                    EUSERS};
        case Greeting::Down:
            return {Cause::Daemon,
                    "krm5830d is running but has no line to the MCU; see its log (journalctl -u krm5830d)", ENOLINK};
        case Greeting::Up:
            return {Cause::Daemon, "krm5830d is running and has its line to the MCU now; try again", EAGAIN};
        case Greeting::Silent:
            return {Cause::Daemon,
                    "krm5830d is not answering: " + path +
                        " took the connection but the service said nothing; it may be stopped or hung "
                        "(systemctl status krm5830d; sudo systemctl restart krm5830d)",
                    ETIMEDOUT};
        }
    }
    if (err == EACCES || err == EPERM) return {Cause::Permission, "permission denied on krm5830d's socket " + path, err};
    // Refused means the socket file is there with no listener; ENOENT means it vanished after
    // stat. Both are reported as ECONNREFUSED.
    if (err == ECONNREFUSED || err == ENOENT)
        return {Cause::Daemon,
                "krm5830d is not running (nothing answers on " + path + "); start it (sudo systemctl start krm5830d)",
                ECONNREFUSED};
    return {Cause::Other, path + ": " + std::strerror(err), err};
}

Finding examine(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a missing device counts as absent.
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return {Cause::Absent, path + " does not exist", ENOENT};
        if (err == EACCES) return {Cause::Permission, "permission denied on a directory above " + path, EACCES};
        return {Cause::Other, path + ": " + std::strerror(err), err};
    }
    // Must come before probeOpen, because a socket cannot be opened with open.
    if (S_ISSOCK(st.st_mode)) return probeDaemon(path);
    // An error other than the two below falls through to probeOpen, which reports what the open
    // itself says.
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        if (errno == EACCES) return {Cause::Permission, "permission denied: " + permissionAdvice(path, st), EACCES};
        if (errno == EROFS) return {Cause::Other, path + " is on a read-only file system", EROFS};
    }
    return probeOpen(path);
}

}  // namespace

PortDiagnosis diagnosePortFailure(const std::vector<std::string>& candidates) {
    const std::string howToName = "name the MCU's port with --port PATH or KRM5830_PORT";
    std::optional<Finding> first;
    std::string firstPath;
    std::string absent;
    for (const auto& path : candidates) {
        // Later candidates are still examined after a finding is kept, so their probes run as
        // well.
        Finding f = examine(path);
        if (f.cause == Cause::Absent) {
            absent += (absent.empty() ? "" : ", ") + path;
            continue;
        }
        // The comma puts both assignments under the if, so the text and the path come from the
        // same candidate. If /dev/ttyS4 is missing and /dev/krm5830 denies access, the report is
        // about /dev/krm5830.
        if (!first) first = std::move(f), firstPath = path;
    }
    const std::string front = candidates.empty() ? std::string() : candidates.front();
    if (!first) {
        if (candidates.size() == 1)
            return {"cannot open the MCU's port: " + front + " does not exist; check the device name, or " + howToName,
                    front, ENOENT};
        return {"cannot open the MCU's port: none of " + absent + " exists; " + howToName, front, ENOENT};
    }
    std::string message = "cannot open the MCU's port: " + first->text;
    // Only these causes suggest that the wrong path was named; the others are explained without
    // that hint.
    if (first->cause == Cause::NotSerial || first->cause == Cause::Other) message += "; " + howToName;
    return {message, firstPath, errnoOf(*first)};
}

std::string explainPortFailure(const std::vector<std::string>& candidates) {
    return diagnosePortFailure(candidates).message;
}

std::string explainConnectFailure() { return diagnoseConnectFailure().message; }

PortDiagnosis diagnoseConnectFailure() {
    std::vector<std::string> candidates = portCandidates();
    const char* named = std::getenv("KRM5830_PORT");
    struct stat st {};
    // An empty KRM5830_PORT counts as unset here. The socket goes first so that a finding about
    // krm5830d outranks those about the devices; a port named by the user is not put behind it.
    if ((named == nullptr || *named == '\0') && ::lstat(kDaemonSocket, &st) == 0)
        candidates.insert(candidates.begin(), kDaemonSocket);
    return diagnosePortFailure(candidates);
}

}  // namespace portdiag
