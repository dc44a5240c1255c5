// SPDX-License-Identifier: MIT
#include "platform.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace krm5830::platform {

namespace {

constexpr int kWriteTimeoutMs = 1500;

bool configureLine(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B115200) != 0 || cfsetospeed(&tio, B115200) != 0) return false;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;

    // Best effort: a pseudo-terminal has no modem lines and no low-latency flag.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &serial);
    }
    return true;
}

int openExclusive(const std::string& path, termios& saved) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // flock holds against every opener, root included; TIOCEXCL keeps other
    // non-root openers out even when they do not lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &saved) != 0 || !configureLine(fd)) {
        ::close(fd);
        return -1;
    }
    (void)ioctl(fd, TIOCEXCL);
    (void)tcflush(fd, TCIOFLUSH);
    return fd;
}

bool isSocket(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int connectService(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A local stream connect completes at once or not at all (a full backlog
    // gives EAGAIN): nothing to wait for.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isSymbolicLink(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Levels above a tty's sysfs device searched for a USB serial number: the
// interface, then the USB device.
constexpr int kSerialSearchDepth = 4;

}  // namespace

std::string deviceIdentity(const std::string& devicePath, const std::string& sysRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path device = fs::canonical(devicePath, ec);
    if (ec) return {};
    fs::path sysDevice = fs::canonical(fs::path(sysRoot) / "class/tty" / device.filename() / "device", ec);
    if (ec) {
        // No sysfs device (a pseudo-terminal): the node itself, which a new
        // terminal under a reused number replaces.
        struct stat st{};
        if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
        return "node " + std::to_string(st.st_rdev) + " " + std::to_string(st.st_ino) + " created " +
               std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    }
    std::string identity = sysDevice.string();
    fs::path up = sysDevice;
    for (int level = 0; level < kSerialSearchDepth && up.has_relative_path(); ++level, up = up.parent_path()) {
        std::ifstream serial(up / "serial");
        std::string number;
        if (serial && std::getline(serial, number)) {
            identity += " serial " + number;
            break;
        }
    }
    return identity;
}

std::vector<std::string> deviceCandidates() { return {"/dev/ttyS4", "/dev/krm5830"}; }

std::vector<std::string> portCandidates() {
    if (const char* env = secure_getenv("KRM5830_PORT"); env != nullptr && *env != '\0')
        return {env};
    std::vector<std::string> candidates{kServiceSocket};
    for (auto& device : deviceCandidates()) candidates.push_back(std::move(device));
    return candidates;
}

bool Port::open(const std::vector<std::string>& candidates) { return openFirst(candidates, true); }

bool Port::openDevice(const std::vector<std::string>& candidates) { return openFirst(candidates, false); }

bool Port::openFirst(const std::vector<std::string>& candidates, bool socketsToo) {
    close();
    std::lock_guard lock(io_);
    path_.clear();
    identity_.clear();
    opened_ = Kind::None;
    for (const auto& path : candidates) {
        const bool service = isSocket(path);
        if (service && !socketsToo) continue;
        const int fd = service ? connectService(path) : openExclusive(path, saved_);
        if (fd < 0) continue;
        kind_.store(service ? Kind::Service : Kind::Device, std::memory_order_release);
        fd_.store(fd, std::memory_order_release);
        path_ = path;
        opened_ = service ? Kind::Service : Kind::Device;
        identity_ = service || isSymbolicLink(path) ? std::string() : deviceIdentity(path);
        otherLogged_ = false;
        return true;
    }
    return false;
}

bool Port::reopen() {
    std::lock_guard lock(io_);
    if (fd_.load(std::memory_order_acquire) >= 0) return true;
    if (opened_ == Kind::None) return false;
    if (!identity_.empty()) {
        const std::string now = deviceIdentity(path_);
        if (now != identity_) {
            if (!now.empty() && !otherLogged_)
                syslog(LOG_WARNING, "libKRM5830: %s is now another device (%s, was %s); not reopened",
                       path_.c_str(), now.c_str(), identity_.c_str());
            otherLogged_ = otherLogged_ || !now.empty();
            return false;
        }
    }
    const int fd = opened_ == Kind::Service ? connectService(path_) : openExclusive(path_, saved_);
    if (fd < 0) return false;
    kind_.store(opened_, std::memory_order_release);
    fd_.store(fd, std::memory_order_release);
    return true;
}

void Port::close() {
    std::lock_guard lock(io_);
    const int fd = fd_.exchange(-1, std::memory_order_acq_rel);
    const Kind kind = kind_.exchange(Kind::None, std::memory_order_acq_rel);
    if (fd < 0) return;
    if (kind == Kind::Device) {
        (void)tcsetattr(fd, TCSANOW, &saved_);
        (void)ioctl(fd, TIOCNXCL);  // the flag outlives us on a pseudo-terminal
    }
    ::close(fd);
}

bool Port::write(const uint8_t* data, size_t len) {
    std::lock_guard lock(io_);
    const int fd = this->fd();
    if (fd < 0) return false;
    // A service that went away must give a failed write, not SIGPIPE.
    const bool service = kind() == Kind::Service;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    while (len > 0) {
        const ssize_t n = service ? ::send(fd, data, len, MSG_NOSIGNAL) : ::write(fd, data, len);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0 ||
            (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return false;
    }
    return true;
}

namespace {

void signalFd(int fd) {
    const uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void drainFd(int fd) {
    uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool Receiver::start(int fd, Owner& owner) {
    stop();
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    kickFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0 || kickFd_ < 0) {
        if (stopFd_ >= 0) ::close(stopFd_);
        if (kickFd_ >= 0) ::close(kickFd_);
        stopFd_ = kickFd_ = -1;
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    {
        std::lock_guard lock(role_);
        owner_ = &owner;
        lineFd_ = fd;
        stopping_ = false;
        callerReads_ = false;
        threadPolls_ = false;
        released_ = {};
    }
    try {
        thread_ = std::thread(&Receiver::loop, this, fd, std::ref(owner));
    } catch (...) {
        ::close(stopFd_);
        ::close(kickFd_);
        stopFd_ = kickFd_ = -1;
        return false;
    }
    // Highest real-time priority where we have the privilege; else stay normal.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    (void)pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param);
    return true;
}

bool Receiver::waitRunning(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return running_; });
}

void Receiver::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(role_);
        stopping_ = true;
    }
    roleChanged_.notify_all();
    // The stop descriptor is a counter nobody drains: it stays readable, so a
    // stop that comes before the thread is up still ends it, and a caller
    // reading the port leaves it.
    signalFd(stopFd_);
    thread_.join();
    {
        std::unique_lock lock(role_);
        roleChanged_.wait(lock, [this] { return !callerReads_; });
        lineFd_ = -1;
        owner_ = nullptr;
    }
    ::close(stopFd_);
    ::close(kickFd_);
    stopFd_ = kickFd_ = -1;
}

bool Receiver::takeRole(int& fd, Owner*& owner, bool& kick) {
    std::lock_guard lock(role_);
    if (stopping_ || callerReads_ || lineFd_ < 0 || owner_ == nullptr) return false;
    callerReads_ = true;
    fd = lineFd_;
    owner = owner_;
    kick = threadPolls_;
    return true;
}

void Receiver::releaseRole(bool handBack) {
    {
        std::lock_guard lock(role_);
        callerReads_ = false;
        released_ = handBack ? Clock::time_point{} : Clock::now();
        handBack = handBack || stopping_;
    }
    if (handBack) roleChanged_.notify_all();
}

bool Receiver::readAvailable(int fd, Owner& owner, bool polled) {
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            owner.onBytes(buffer, static_cast<size_t>(got));
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        // A raw terminal reads 0 when it holds nothing; after poll() said
        // readable, 0 is a hang-up. Else it failed: the thread heals.
        return got == 0 && !polled;
    }
}

void Receiver::readPending() {
    int fd = -1;
    Owner* owner = nullptr;
    {
        std::lock_guard lock(role_);
        if (threadPolls_) return;
    }
    bool kick = false;
    if (!takeRole(fd, owner, kick)) return;
    releaseRole(!readAvailable(fd, *owner, false));
}

bool Receiver::readUntil(ResponseSlot& slot, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    int fd = -1;
    Owner* owner = nullptr;
    bool kick = false;
    if (!takeRole(fd, owner, kick)) return slot.waitFor(wait);
    if (kick) signalFd(kickFd_);

    bool handBack = false;  // the port is lost or the thread stops: it takes over at once
    while (!slot.ready()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd fds[2] = {{stopFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        const int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[0].revents != 0) {
            handBack = true;
            break;
        }
        if (fds[1].revents != 0 && !readAvailable(fd, *owner, true)) {
            handBack = true;
            break;
        }
    }
    releaseRole(handBack);
    if (slot.ready()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 && slot.waitFor(left);
}

void Receiver::loop(int fd, Owner& owner) {
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    cv_.notify_all();

    // While the port is lost (fd < 0): when to ask the owner again, if at all.
    bool retrying = false;
    Clock::time_point retryAt{};
    // Under role_.
    const auto lose = [&] {
        fd = -1;
        lineFd_ = -1;
        const auto wait = owner.lost();
        retrying = wait.count() > 0;
        retryAt = Clock::now() + wait;
    };
    uint8_t buffer[4096];
    std::unique_lock role(role_);
    for (;;) {
        // Off the port while a caller has it, and for kLinger after.
        while (!stopping_ && fd >= 0 && !portIsMine(Clock::now())) {
            if (callerReads_)
                roleChanged_.wait_for(role, kLinger);
            else
                roleChanged_.wait_until(role, released_ + kLinger);
        }
        if (stopping_) break;
        threadPolls_ = fd >= 0;
        role.unlock();

        pollfd fds[3] = {{stopFd_, POLLIN, 0}, {kickFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        int timeoutMs = -1;
        if (fd < 0 && retrying) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(retryAt - Clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        // Without a port only the wake-ups are watched: a hung-up device stays
        // readable-with-error and would make poll() return at once forever.
        const int n = poll(fds, fd >= 0 ? 3 : 2, timeoutMs);
        const int error = errno;

        role.lock();
        threadPolls_ = false;
        if (n > 0 && fds[1].revents != 0) drainFd(kickFd_);
        if (n < 0) {
            if (error != EINTR && fd >= 0 && !callerReads_) lose();  // cannot poll the port
            continue;
        }
        if (fds[0].revents != 0 || stopping_) break;
        if (fd < 0) {
            if (!retrying || Clock::now() < retryAt) continue;
            std::chrono::milliseconds next{0};
            fd = owner.retry(next);
            lineFd_ = fd;
            released_ = {};
            retrying = next.count() > 0;
            retryAt = Clock::now() + next;
            continue;
        }
        // A caller took the port while this thread polled: its bytes are the caller's.
        if (callerReads_ || fds[2].revents == 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            owner.onBytes(buffer, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            lose();
        }
    }
}

bool spawnNormalThread(void* (*fn)(void*), void* arg) {
    // Explicit attributes: a thread inherits its creator's policy otherwise,
    // and the receiver may run at real-time priority.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    sched_param normal{};
    normal.sched_priority = 0;
    bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
              pthread_attr_setschedpolicy(&attr, SCHED_OTHER) == 0 &&
              pthread_attr_setschedparam(&attr, &normal) == 0;
    pthread_t thread;
    ok = ok && pthread_create(&thread, &attr, fn, arg) == 0;
    pthread_attr_destroy(&attr);
    return ok;
}

}  // namespace krm5830::platform
