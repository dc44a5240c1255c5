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

namespace krm5830::platform {

namespace {

// Opens, writes and closes the line to the MCU, and runs the thread that reads it. Port owns one
// descriptor, a locked serial device or a socket connection: opening walks the candidates, and
// reopen() goes back to the name that worked. Receiver polls a copy of that descriptor beside an
// eventfd, passes the bytes to its Owner, and after a loss gets the next descriptor from
// Owner::retry(). Since the thread reads its own copy outside Port's mutex, another thread must
// stop the receiver before it closes the port.
constexpr int kWriteTimeoutMs = 1500;

// Sets raw 8N1 at 115200 with no flow control. Only a termios failure makes it return false; the
// modem-line and latency steps may fail unnoticed.
bool configureLine(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
    // With both at 0 a read of an empty device returns 0, which loop() takes for a hang-up; loop()
    // therefore reads only after poll() has reported the port.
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

// Returns a non-blocking descriptor the caller must close, or -1. The lock comes before the
// settings are touched, so a device another process has locked keeps its own; `saved` is filled
// before configureLine() changes anything, for Port::close() to put back.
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
    // The terminating zero must fit too, so a path as long as the array is already refused; the
    // copy below takes size() + 1 bytes.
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

// For /dev/ttyUSB0 this resolves <sysRoot>/class/tty/ttyUSB0/device and appends the nearest serial
// number found going up. The error_code overloads keep a missing device from throwing: it gives an
// empty string.
std::string deviceIdentity(const std::string& devicePath, const std::string& sysRoot) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path device = fs::canonical(devicePath, ec);
    if (ec) return {};
    fs::path sysDevice = fs::canonical(fs::path(sysRoot) / "class/tty" / device.filename() / "device", ec);
    if (ec) return {};
    std::string identity = sysDevice.string();
    fs::path up = sysDevice;
    // Level 0 is the sysfs device itself, so a depth of 4 looks at it and at most three parents.
    // An empty or unreadable serial file does not end the search.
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
    // secure_getenv gives null in a privileged process, so the variable is ignored there; an empty
    // value counts as unset.
    if (const char* env = secure_getenv("KRM5830_PORT"); env != nullptr && *env != '\0')
        return {env};
    std::vector<std::string> candidates{kServiceSocket};
    for (auto& device : deviceCandidates()) candidates.push_back(std::move(device));
    return candidates;
}

bool Port::open(const std::vector<std::string>& candidates) { return openFirst(candidates, true); }

bool Port::openDevice(const std::vector<std::string>& candidates) { return openFirst(candidates, false); }

// close() takes io_ itself, so it must run before the lock here. The remembered name is cleared
// first: when no candidate opens, opened_ stays None and a later reopen() fails at once.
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
        // The kind is stored before the descriptor, so a thread that sees the new descriptor also
        // sees which kind it is.
        kind_.store(service ? Kind::Service : Kind::Device, std::memory_order_release);
        fd_.store(fd, std::memory_order_release);
        path_ = path;
        opened_ = service ? Kind::Service : Kind::Device;
        // An empty identity switches off the check in reopen(): for a socket, and for a symbolic
        // link, which may lead to a different device next time.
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
        // An absent device gives an empty identity and fails quietly, to be tried again; only a
        // different device that is present gets logged, and sets otherLogged_ so that repeated
        // tries stay silent.
        if (now != identity_) {
            if (!now.empty() && !otherLogged_)
                syslog(LOG_WARNING, "libKRM5830: %s is now another device (%s, was %s); not reopened",
                       path_.c_str(), now.c_str(), identity_.c_str());
            otherLogged_ = otherLogged_ || !now.empty();
            return false;
        }
    }
    // For a device this also refills saved_, so close() restores what was found at this opening,
    // not at the first one.
    const int fd = opened_ == Kind::Service ? connectService(path_) : openExclusive(path_, saved_);
    if (fd < 0) return false;
    kind_.store(opened_, std::memory_order_release);
    fd_.store(fd, std::memory_order_release);
    return true;
}

// May be called repeatedly: the exchange leaves -1 behind, so a second call returns early. path_,
// opened_ and identity_ are kept, as reopen() needs them.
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

// True means the kernel took all `len` bytes, not that they have left the line. After false, part
// of the data may already have gone out.
bool Port::write(const uint8_t* data, size_t len) {
    std::lock_guard lock(io_);
    const int fd = this->fd();
    if (fd < 0) return false;
    // A service that went away must give a failed write, not SIGPIPE.
    const bool service = kind() == Kind::Service;
    // One deadline covers the whole write, however many pieces it takes: after 400 ms spent
    // waiting, 1100 ms remain for the rest.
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

// Ends an earlier thread first. `owner` is passed by reference and must outlive the thread, that
// is, stay valid until stop() returns.
bool Receiver::start(int fd, Owner& owner) {
    stop();
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return false;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    try {
        thread_ = std::thread(&Receiver::loop, this, fd, std::ref(owner));
    } catch (...) {
        ::close(wakeFd_);
        wakeFd_ = -1;
        return false;
    }
    // Highest real-time priority where we have the privilege; else stay normal.
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    (void)pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param);
    return true;
}

// The predicate checks running_ under the mutex, so a thread that came up before this call is not
// missed.
bool Receiver::waitRunning(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return running_; });
}

// Does nothing when no thread was started. It joins, so it must not be called from an Owner
// callback, which runs on the receiver thread itself.
void Receiver::stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    // The wake-up is a counter: it stays readable until the thread has seen it,
    // so a stop that comes before the thread is up still ends it.
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(wakeFd_);
    wakeFd_ = -1;
}

void Receiver::loop(int fd, Owner& owner) {
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    cv_.notify_all();

    using Clock = std::chrono::steady_clock;
    // While the port is lost (fd < 0): when to ask the owner again, if at all.
    bool retrying = false;
    Clock::time_point retryAt{};
    // Forgets the descriptor before telling the owner, which may close it; a wait of zero leaves
    // the thread asleep until stop().
    const auto lose = [&] {
        fd = -1;
        const auto wait = owner.lost();
        retrying = wait.count() > 0;
        retryAt = Clock::now() + wait;
    };
    uint8_t buffer[4096];
    for (;;) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
        int timeoutMs = -1;
        if (fd < 0 && retrying) {
            // Rounded up, so that 0.4 ms left becomes a 1 ms sleep rather than a run of
            // zero-timeout polls.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(retryAt - Clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(left.count(), 0));
        }
        // Without a port only the wake-up is watched: a hung-up device stays
        // readable-with-error and would make poll() return at once forever.
        const int n = poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
        if (n < 0) {
            if (errno != EINTR && fd >= 0) lose();  // cannot poll the port
            continue;
        }
        // Checked before the port, so stop() wins even while data keeps arriving.
        if (fds[0].revents != 0) break;
        if (fd < 0) {
            if (!retrying || Clock::now() < retryAt) continue;
            std::chrono::milliseconds next{0};
            // On success `next` stays zero and retrying goes false. With -1 and a zero `next`, no
            // further try is made.
            fd = owner.retry(next);
            retrying = next.count() > 0;
            retryAt = Clock::now() + next;
            continue;
        }
        if (fds[1].revents == 0) continue;
        // Read on any event, errors included: bytes still queued at a hang-up are delivered first,
        // and the loss shows as 0 or an error on a later pass.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            owner.onBytes(buffer, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            lose();
        }
    }
}

// The detached thread cannot be joined, so `arg` must stay valid until `fn` is done with it.
bool spawnNormalThread(void* (*fn)(void*), void* arg) {
    // Explicit attributes: a thread inherits its creator's policy otherwise,
    // and the receiver may run at real-time priority.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    sched_param normal{};
    normal.sched_priority = 0;
    // The chain stops at the first failure, and the thread is created only if every attribute was
    // set; the attributes are destroyed either way.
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
