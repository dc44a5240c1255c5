// SPDX-License-Identifier: MIT
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "service_frames.h"

namespace krm5830d {

namespace {

// At most this much is read from a descriptor per round. poll reports any rest again, so one busy
// sender cannot hold up the others.
constexpr size_t kReadChunk = 4096;
// Kernel-side room per client: with the queue, what a client that does not
// read can cost before it is disconnected.
constexpr int kClientSendBuffer = 32 * 1024;

// The kernel recorded these credentials when the peer connected. They serve the log only; access
// follows from the socket used.
std::string describePeer(int fd, bool readOnly) {
    ucred cred{};
    socklen_t len = sizeof cred;
    std::string who = "uid ?, pid ?";
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
        who = "uid " + std::to_string(cred.uid) + ", pid " + std::to_string(cred.pid);
    return who + (readOnly ? ", read-only" : "");
}

// Best effort, never blocking: the notice only explains the close that follows.
void sendNow(int fd, const Bytes& bytes) { (void)send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL); }

}  // namespace

Server::Server(Options options, std::vector<Listener> listeners)
    : options_(std::move(options)), listeners_(std::move(listeners)) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked signals no longer end the process by themselves but wait in signalfd, so run can
    // return and the destructor can remove the socket files.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    signalFd_ = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) throw std::runtime_error(std::string("cannot watch for signals: ") + std::strerror(errno));
    signal(SIGPIPE, SIG_IGN);
}

Server::~Server() {
    for (auto& [id, conn] : conns_) close(conn.fd);
    closeListeners(listeners_);
    if (signalFd_ >= 0) close(signalFd_);
}

void Server::log(bool always, const char* format, ...) const {
    if (!always && !options_.verbose) return;
    va_list args;
    va_start(args, format);
    std::fputs("krm5830d: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

int Server::run() {
    // A missing device does not stop the start: the service reports ready either way, serves
    // clients and keeps trying.
    tryOpenLine(Clock::now());
    reportStatus(true);
    std::vector<pollfd> fds;
    std::vector<ClientId> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        fds.push_back({signalFd_, POLLIN, 0});
        for (const auto& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
        // The order is signal, listeners, line if open, clients. With two listeners and an open
        // line, lineIndex is 3 and firstClient 4; with it closed both are 3, which is how the test
        // below knows there is no line entry.
        const size_t lineIndex = fds.size();
        if (line_.isOpen()) fds.push_back({line_.fd(), POLLIN, 0});
        const size_t firstClient = fds.size();
        for (const auto& [id, conn] : conns_) {
            // POLLOUT is asked for only while output is queued; a writable socket would otherwise
            // end every poll at once.
            fds.push_back({conn.fd, static_cast<short>(POLLIN | (conn.out.empty() ? 0 : POLLOUT)), 0});
            polled.push_back(id);
        }
        // After EINTR the revents are still the zeros set above, so the round goes on and only
        // does its timed work.
        if (poll(fds.data(), fds.size(), pollTimeoutMs(Clock::now())) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        const auto now = Clock::now();
        if (fds[0].revents != 0) {
            log(true, "stopping");
            return 0;
        }
        for (size_t i = 0; i < listeners_.size(); ++i)
            if (fds[1 + i].revents != 0) accept(listeners_[i]);
        if (lineIndex < firstClient && fds[lineIndex].revents != 0) readLine(now);
        for (size_t i = 0; i < polled.size(); ++i) {
            const short revents = fds[firstClient + i].revents;
            // Looked up by id because conns_ may have gained clients since the poll. Dropped ones
            // stay in the map until reapDropped, so references held during the round remain valid.
            const auto it = conns_.find(polled[i]);
            if (revents == 0 || it == conns_.end() || it->second.dropReason != nullptr) continue;
            if (revents & POLLOUT) flush(it->second);
            if (revents & (POLLIN | POLLHUP | POLLERR)) readClient(polled[i], it->second, now);
        }
        mux_.tick(now);
        // Checked after tick, which may also write to the line by sending a waiting request.
        if (lineFailed_) lineDown("cannot write to the line", now);
        if (!line_.isOpen() && now >= retryAt_) tryOpenLine(now);
        // Runs after the last step that can mark a client, so whoever was dropped in this round is
        // closed in it.
        reapDropped();
        reportStatus(false);
    }
}

int Server::pollTimeoutMs(Clock::time_point now) const {
    std::optional<Clock::time_point> next = mux_.nextDeadline();
    if (!line_.isOpen() && (!next || retryAt_ < *next)) next = retryAt_;
    if (!next) return -1;
    // Rounded up: 0.4 ms left would become 0 and make the loop spin until the deadline. A deadline
    // already past gives 0, and a distant one wakes after a minute and is worked out again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void Server::accept(const Listener& listener) {
    // Takes clients until none is waiting, which needs the listener to be non-blocking or the last
    // accept4 would hang the service.
    for (;;) {
        const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
                log(true, "cannot accept a client: %s", std::strerror(errno));
            return;
        }
        const std::string who = describePeer(fd, listener.readOnly);
        // Clients marked as dropped but not yet reaped still count towards the limit.
        if (conns_.size() >= options_.maxClients) {
            sendNow(fd, serviceNotice(krm5830::kNoticeLineState, {krm5830::kServiceFull}));
            close(fd);
            log(true, "refused a client (%s): %zu clients already", who.c_str(), conns_.size());
            continue;
        }
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kClientSendBuffer, sizeof kClientSendBuffer);
        const ClientId id = nextId_++;
        // Must come before mux_.addClient, which sends the line state through toClient, and that
        // ignores ids not in conns_.
        conns_[id] = Conn{fd, listener.readOnly, {}, nullptr, who};
        log(true, "client %llu connected (%s)", static_cast<unsigned long long>(id), who.c_str());
        mux_.addClient(id, listener.readOnly);
    }
}

void Server::readClient(ClientId id, Conn& conn, Clock::time_point now) {
    uint8_t buffer[kReadChunk];
    const ssize_t n = read(conn.fd, buffer, sizeof buffer);
    if (n > 0) {
        mux_.clientBytes(id, buffer, static_cast<size_t>(n), now);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // An empty reason means the client left by itself, which is logged only with --verbose. A
        // reason set earlier is kept.
        if (conn.dropReason == nullptr) conn.dropReason = "";
    }
}

// Sends what the socket takes now and keeps the rest in order; the next round then asks for
// POLLOUT. A send error only marks the client, because callers up to the multiplexer's loops may
// be walking the client list.
void Server::flush(Conn& conn) {
    while (!conn.out.empty()) {
        const ssize_t n = send(conn.fd, conn.out.data(), conn.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            conn.out.erase(conn.out.begin(), conn.out.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) conn.dropReason = "";
        return;
    }
}

void Server::toClient(ClientId client, const Bytes& frame) {
    const auto it = conns_.find(client);
    if (it == conns_.end() || it->second.dropReason != nullptr) return;
    Conn& conn = it->second;
    // A frame is queued whole or the client is dropped, so no client sees a gap or a cut frame in
    // its stream.
    if (conn.out.size() + frame.size() > kMaxQueuedPerClient) {
        dropClient(client, "does not read what it is sent");
        return;
    }
    conn.out.insert(conn.out.end(), frame.begin(), frame.end());
    flush(conn);
}

void Server::dropClient(ClientId client, const char* why) {
    const auto it = conns_.find(client);
    // The first reason stands, so the log names what began the disconnect.
    if (it != conns_.end() && it->second.dropReason == nullptr) it->second.dropReason = why;
}

void Server::reapDropped() {
    for (auto it = conns_.begin(); it != conns_.end();) {
        if (it->second.dropReason == nullptr) {
            ++it;
            continue;
        }
        const auto id = static_cast<unsigned long long>(it->first);
        if (*it->second.dropReason != '\0')
            log(true, "disconnected client %llu (%s): it %s", id, it->second.who.c_str(), it->second.dropReason);
        else
            log(false, "client %llu left", id);
        close(it->second.fd);
        // The multiplexer must forget the client while the iterator is still valid; erase then
        // returns the next one.
        mux_.removeClient(it->first);
        it = conns_.erase(it);
    }
}

void Server::toLine(const Bytes& frame) {
    // Only noted here: the multiplexer calls this while working on its keys, and lineDown would
    // clear them under it. run acts on the flag afterwards.
    if (!line_.write(frame.data(), frame.size())) lineFailed_ = true;
}

void Server::readLine(Clock::time_point now) {
    uint8_t buffer[kReadChunk];
    const ssize_t n = read(line_.fd(), buffer, sizeof buffer);
    if (n > 0) {
        mux_.lineBytes(buffer, static_cast<size_t>(n), now);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        lineDown("the line hung up", now);
    }
}

void Server::lineDown(const char* why, Clock::time_point now) {
    lineFailed_ = false;
    // Clearing the flag first and returning when the line is already closed lets one failure be
    // reported twice without a second notice.
    if (!line_.isOpen()) return;
    line_.close();
    log(true, "MCU line down: %s; reopening", why);
    backoff_ = kFirstRetry;
    retryAt_ = now + backoff_;
    mux_.setLineUp(false, now);
}

// After a loss the first wait is kFirstRetry, and so is the one after the first failed try.
// Further failures wait twice as long each time, up to kLongestRetry, and success starts over.
void Server::tryOpenLine(Clock::time_point now) {
    if (line_.openDevice(options_.devices)) {
        log(true, "MCU line up");
        backoff_ = kFirstRetry;
        mux_.setLineUp(true, now);
        return;
    }
    log(false, "cannot open the MCU line; next try in %lld ms", static_cast<long long>(backoff_.count()));
    retryAt_ = now + backoff_;
    backoff_ = std::min(backoff_ * 2, kLongestRetry);
}

void Server::reportStatus(bool ready) {
    const std::string status = std::string("MCU line ") + (mux_.lineUp() ? "up" : "down") + ", " +
                               std::to_string(conns_.size()) + " clients";
    // Called every round, so systemd is told only when the text changes; the first call always
    // sends, to deliver READY=1.
    if (!ready && status == status_) return;
    status_ = status;
    (void)sd_notify(0, ((ready ? "READY=1\n" : "") + ("STATUS=" + status)).c_str());
}

}  // namespace krm5830d
