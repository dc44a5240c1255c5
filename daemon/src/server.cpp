// SPDX-License-Identifier: MIT
#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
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

#include "port_diagnosis.h"
#include "service_frames.h"

namespace krm5830d {

namespace {

// Runs one epoll loop that moves bytes between the clients' sockets, the MCU line and the
// Multiplexer, which decides what goes where. Each round of run() updates the watch masks, sleeps
// until an event or the nearest deadline, serves the ready descriptors, then does the timed work:
// expiry, stall and failure checks, reopening, logs and the watchdog. The multiplexer answers from
// inside those calls through toLine, toClient and dropClient, so these only write, queue or mark a
// failure. The closing is left to reapDropped and lineDown, which run() reaches once the
// multiplexer has returned.
constexpr size_t kReadChunk = 4096;
// Kernel-side room per client: with the queue, what a client that does not
// read can cost before it is disconnected.
constexpr int kClientSendBuffer = 32 * 1024;

// The kernel supplies these ids as they were when the peer connected. If it can't, the question
// marks stay and the client is served all the same.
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

// Shortages that pass by themselves, of descriptors or of memory, for this process or the whole
// system. accept() rests on these instead of treating them as one bad connection.
bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

// The signals are blocked before the signalfd is made, because an unblocked SIGTERM would still
// take its default action and end the process without the loop seeing it. SIGPIPE is ignored for
// the plain write() to the line, which has no MSG_NOSIGNAL as the client sends have.
Server::Server(Options options, std::vector<Listener> listeners)
    : options_(std::move(options)), listeners_(std::move(listeners)) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signalFd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) throw std::runtime_error(std::string("cannot watch for signals: ") + std::strerror(errno));
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) throw std::runtime_error(std::string("cannot poll: ") + std::strerror(errno));
    signal(SIGPIPE, SIG_IGN);
}

// The server owns the listening sockets it was given and closes them here with its clients.
Server::~Server() {
    for (auto& [id, conn] : conns_) close(conn.fd);
    closeListeners(listeners_);
    if (signalFd_ >= 0) close(signalFd_);
    if (epollFd_ >= 0) close(epollFd_);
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

namespace {
// epoll tags beside the client ids, which count up from 1.
constexpr uint64_t kSignalTag = uint64_t{1} << 63;
constexpr uint64_t kLineTag = kSignalTag + 1;
// Listener i has the tag kListenerTag + i. run() tests the signal and line tags first, so whatever
// is at or above this is a listener, and whatever is below is a client id.
constexpr uint64_t kListenerTag = kSignalTag + 16;
// Not a limit on clients: descriptors that are ready beyond this number are reported by the next
// wait.
constexpr int kMaxEvents = 64;
constexpr uint32_t kIn = EPOLLIN, kOut = EPOLLOUT;
}  // namespace

// `registered` is the caller's record of the mask the kernel holds for this descriptor. It must go
// back to kUnwatched when the descriptor is closed, or a new one would be modified instead of
// added, or skipped altogether if the masks happen to match.
void Server::watch(int fd, uint64_t tag, uint32_t events, uint32_t& registered) {
    if (registered == events) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = tag;
    if (epoll_ctl(epollFd_, registered == kUnwatched ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) != 0)
        throw std::runtime_error(std::string("cannot watch a descriptor: ") + std::strerror(errno));
    registered = events;
}

// Only what changed costs a system call: a quiet round makes none.
void Server::updateWatches(Clock::time_point now) {
    // While accepting rests the listeners stay registered with an empty mask, so waiting newcomers
    // don't wake the loop.
    const uint32_t listening = now >= acceptRestUntil_ ? kIn : 0;
    for (size_t i = 0; i < listeners_.size(); ++i)
        watch(listeners_[i].fd, kListenerTag + i, listening, listenersWatched_[i]);
    // Output is watched only while bytes are queued. The watch is level-triggered, so an idle line
    // with room would otherwise wake the loop without end.
    if (line_.isOpen()) watch(line_.fd(), kLineTag, kIn | (lineOut_.empty() ? 0 : kOut), lineWatched_);
    for (auto& [id, conn] : conns_) {
        // A client that has shut its sending side stays readable for ever: not watched for input.
        const uint32_t events = (conn.readClosed ? 0 : kIn) | (conn.out.empty() ? 0 : kOut);
        watch(conn.fd, id, events, conn.watched);
    }
}

// The first try to open the line comes before READY is reported, but readiness doesn't depend on
// its success: with no MCU the service still takes clients and keeps retrying. Returns 0 on a stop
// signal; a failed poll or watch throws.
int Server::run() {
    tryOpenLine(Clock::now());
    reportStatus(true);
    uint64_t watchdogUsec = 0;
    // With a watchdog period of 10 s, watchdogUsec is 10000000 and the interval becomes 5 s.
    if (sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0) {
        // Twice per period, from this loop only: a loop that hangs is restarted.
        watchdogInterval_ = std::chrono::microseconds(watchdogUsec / 2);
        feedWatchdog(Clock::now());
    }
    listenersWatched_.assign(listeners_.size(), kUnwatched);
    std::vector<bool> listenerReady(listeners_.size());
    uint32_t signalWatched = kUnwatched;
    watch(signalFd_, kSignalTag, EPOLLIN, signalWatched);
    epoll_event events[kMaxEvents];
    for (;;) {
        updateWatches(Clock::now());
        const int n = epoll_wait(epollFd_, events, kMaxEvents, pollTimeoutMs(Clock::now()));
        // An interrupted wait goes on with n at -1: the event loop below is skipped and the timed
        // work still runs.
        if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        const auto now = Clock::now();
        std::fill(listenerReady.begin(), listenerReady.end(), false);
        for (int i = 0; i < n; ++i) {
            const uint64_t tag = events[i].data.u64;
            const uint32_t got = events[i].events;
            if (tag == kSignalTag) {
                if (onSignal(now)) return 0;
            } else if (tag == kLineTag) {
                if (line_.isOpen() && (got & EPOLLOUT)) flushLine(now);
                if (line_.isOpen() && (got & (EPOLLIN | EPOLLHUP | EPOLLERR))) readLine(now);
            } else if (tag >= kListenerTag) {
                // Only noted here; accepting waits until this batch has been served and the
                // clients that left are reaped.
                listenerReady[tag - kListenerTag] = true;
            } else {
                const auto it = conns_.find(tag);
                // An earlier event of the same batch may have marked this client, for instance a
                // line reply that overflowed its queue. Its entry stays until reapDropped, but
                // nothing more is read from it.
                if (it == conns_.end() || it->second.dropReason != nullptr) continue;
                if (got & EPOLLOUT) flush(it->second);
                if (got & (EPOLLIN | EPOLLHUP | EPOLLERR)) readClient(tag, it->second, now);
            }
        }
        // Clients that left no longer count when the newcomers are taken.
        reapDropped(now);
        for (size_t i = 0; i < listeners_.size(); ++i)
            if (listenerReady[i]) accept(listeners_[i], now);
        // Runs after the batch has been read, so a reply that came in this round is handled before
        // its request can be timed out.
        mux_.tick(now);
        // lineDown clears both the queue and lineFailed_, so a stalled line that has also failed
        // is taken down once.
        if (!lineOut_.empty() && now - lineMoved_ >= kLineStall) lineDown("it has taken nothing for 3 s", now);
        if (lineFailed_) lineDown("writing to it failed", now);
        if (!line_.isOpen() && now >= retryAt_) tryOpenLine(now);
        reapDropped(now);
        tellLineState(now);
        summarise(now, false);
        reportStatus(false);
        feedWatchdog(now);
    }
}

// An interval of zero means that no watchdog was asked for.
void Server::feedWatchdog(Clock::time_point now) {
    if (watchdogInterval_.count() == 0 || now < watchdogDue_) return;
    (void)sd_notify(0, "WATCHDOG=1");
    watchdogDue_ = now + watchdogInterval_;
}

// Returns whether to stop. The descriptor is read until it is empty, so a SIGHUP and a SIGTERM
// that arrive together are both acted on. The mask holds three signals, hence anything but SIGHUP
// means stop.
bool Server::onSignal(Clock::time_point now) {
    signalfd_siginfo info{};
    bool stop = false;
    while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGHUP) {
            stop = true;
            continue;
        }
        log(true, "MCU line %s (%s); %zu full-access and %zu read-only clients", mux_.lineUp() ? "up" : "down",
            linePath_.empty() ? "not open" : linePath_.c_str(), clientsOn(false), clientsOn(true));
        // SIGHUP also cuts the wait for a missing line short: with retryAt_ set to now, the same
        // round of run() tries to open it.
        if (!line_.isOpen()) {
            backoff_.reset();
            retryAt_ = now;
        }
    }
    if (!stop) return false;
    summarise(now, true);
    log(true, "stopping");
    return true;
}

// Each piece of timed work in run() needs its deadline here, or it waits for some unrelated event.
// With no deadline the result is -1, which lets epoll_wait sleep until a descriptor is ready.
int Server::pollTimeoutMs(Clock::time_point now) const {
    std::optional<Clock::time_point> next = mux_.nextDeadline();
    const auto sooner = [&](Clock::time_point t) {
        if (!next || t < *next) next = t;
    };
    if (!line_.isOpen()) sooner(retryAt_);
    if (!lineOut_.empty()) sooner(lineMoved_ + kLineStall);
    if (now < acceptRestUntil_) sooner(acceptRestUntil_);
    if (counts_.any()) sooner(summaryDue_);
    if (lineNoteDue_) sooner(*lineNoteDue_);
    if (watchdogInterval_.count() != 0) sooner(watchdogDue_);
    if (!next) return -1;
    // Rounded up, since epoll_wait counts whole milliseconds: 300 us left gives 1 ms, where
    // rounding down would give 0 and spin until the time came. A deadline already past is clamped
    // to 0, and a far one to a minute.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// At the limit: clients that have gone meanwhile make room at once.
bool Server::makeRoom(bool readOnly, Clock::time_point now) {
    std::vector<pollfd> fds;
    std::vector<ClientId> ids;
    for (const auto& [id, conn] : conns_) {
        // A half-closed client still waiting for replies keeps its place.
        if (conn.readOnly != readOnly || conn.dropReason != nullptr || conn.readClosed) continue;
        // POLLRDHUP reports a peer that has shut only its sending side; POLLHUP and POLLERR come
        // without being asked for.
        fds.push_back({conn.fd, POLLRDHUP, 0});
        ids.push_back(id);
    }
    if (poll(fds.data(), fds.size(), 0) > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Conn& conn = conns_.at(ids[i]);
            // What it sent before it left is still served.
            for (int reads = 0; reads < 4 && !conn.readClosed && conn.dropReason == nullptr; ++reads)
                readClient(ids[i], conn, now);
        }
        // Frees the places of those with nothing left to answer. A client that still has a pending
        // request or unsent bytes is kept, so the count is taken afresh below.
        reapDropped(now);
    }
    const size_t limit = readOnly ? options_.maxReadOnlyClients : options_.maxClients;
    return clientsOn(readOnly) < limit;
}

// Takes at most kAcceptsPerWake newcomers, so a flood of them can't hold up the line. The rest
// stay in the backlog and keep the listener readable for the next round.
void Server::accept(const Listener& listener, Clock::time_point now) {
    const size_t limit = listener.readOnly ? options_.maxReadOnlyClients : options_.maxClients;
    bool noRoomFound = false;
    for (size_t taken = 0; taken < kAcceptsPerWake; ++taken) {
        const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (outOfDescriptors(errno)) {
                // The socket stays readable: rest rather than spin.
                acceptRestUntil_ = now + kAcceptRest;
                // Told once per kSummaryInterval while the shortage lasts; a successful accept in
                // between makes the next failure news again.
                if (!acceptFailureTold_ || now - acceptFailureToldAt_ >= kSummaryInterval) {
                    log(true, "cannot accept clients: %s; trying again in %lld ms", std::strerror(errno),
                        static_cast<long long>(kAcceptRest.count()));
                    acceptFailureTold_ = true;
                    acceptFailureToldAt_ = now;
                }
            } else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
                log(true, "cannot accept a client: %s", std::strerror(errno));
            }
            // An empty backlog ends here too, as EAGAIN, without a log line.
            return;
        }
        acceptFailureTold_ = false;
        if (clientsOn(listener.readOnly) >= limit) {
            // Looking for clients that have gone costs a pass over them: after
            // one that found none, the rest of this wake-up's refusals cost O(1).
            const bool room = !noRoomFound && makeRoom(listener.readOnly, now);
            if (!room) {
                noRoomFound = true;
                refuse(fd, listener.readOnly, limit, now);
                continue;
            }
        }
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kClientSendBuffer, sizeof kClientSendBuffer);
        // Ids aren't reused, unlike descriptor numbers, so an id kept by the multiplexer can't
        // come to mean a later client.
        const ClientId id = nextId_++;
        Conn conn;
        conn.fd = fd;
        conn.readOnly = listener.readOnly;
        if (options_.verbose) {
            conn.who = describePeer(fd, listener.readOnly);
            log(false, "client %llu connected (%s)", static_cast<unsigned long long>(id), conn.who.c_str());
        } else {
            count(counts_.connected, now);
        }
        conns_.emplace(id, std::move(conn));
        ++clientCount_[listener.readOnly ? 1 : 0];
        // Comes after the entry is in conns_: the multiplexer greets the client through toClient,
        // which drops frames for ids it can't find.
        mux_.addClient(id, listener.readOnly);
    }
}

// One send and a close: a storm of newcomers costs little each.
void Server::refuse(int fd, bool readOnly, size_t limit, Clock::time_point now) {
    static const Bytes kRefusal = [] {
        Bytes bytes = serviceNotice(krm5830::kNoticeVersion, {krm5830::kServiceProtocolIds});
        const Bytes full = serviceNotice(krm5830::kNoticeLineState, {krm5830::kServiceFull});
        bytes.insert(bytes.end(), full.begin(), full.end());
        return bytes;
    }();
    sendNow(fd, kRefusal);
    if (options_.verbose)
        log(false, "refused a client (%s): %zu clients already", describePeer(fd, readOnly).c_str(), limit);
    else
        count(counts_.refused, now);
    close(fd);
}

// The first event after a summary starts the interval, so a quiet service has no summary due and
// logs none.
void Server::count(size_t& counter, Clock::time_point now) {
    if (!counts_.any()) summaryDue_ = now + kSummaryInterval;
    ++counter;
}

void Server::summarise(Clock::time_point now, bool force) {
    if (!counts_.any() || (!force && now < summaryDue_)) return;
    log(true, "in the last minute: %zu clients connected, %zu refused (service full), %zu disconnected for "
              "breaking the rules",
        counts_.connected, counts_.refused, counts_.dropped);
    counts_ = {};
}

// One read per call, so a busy client can't starve the others; what is left keeps the socket
// readable for the next round. A client that sends a request and closes is served in steps: its
// bytes are read first, then the end of input sets readClosed.
void Server::readClient(ClientId id, Conn& conn, Clock::time_point now) {
    // Input is no longer watched by then, so only a hang-up or an error leads here, and nobody is
    // left to receive replies.
    if (conn.readClosed) {
        conn.dropReason = "";  // hung up altogether
        return;
    }
    uint8_t buffer[kReadChunk];
    const ssize_t n = read(conn.fd, buffer, sizeof buffer);
    if (n > 0) {
        mux_.clientBytes(id, buffer, static_cast<size_t>(n), now);
    } else if (n == 0) {
        conn.readClosed = true;  // it may still wait for its replies
    } else if (errno != EAGAIN && errno != EINTR) {
        conn.dropReason = "";
    }
}

// Sends until the queue is empty or the socket is full. What remains goes out when updateWatches'
// EPOLLOUT fires.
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
    if (conn.out.empty()) {
        // The usual case: straight to the socket, no copy.
        const ssize_t n = send(conn.fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(frame.size())) return;
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            conn.dropReason = "";
            return;
        }
        // Keeps just the unsent tail: if 5 of 12 bytes went out, the last 7 are queued; after
        // EAGAIN n is -1, taken as 0, and the whole frame is.
        conn.out.assign(frame.begin() + std::max<ssize_t>(n, 0), frame.end());
        return;
    }
    if (conn.out.size() + frame.size() > kMaxQueuedPerClient) {
        dropClient(client, "does not read what it is sent");
        return;
    }
    // Behind the older bytes, never straight to the socket, or this frame could land in the middle
    // of one sent in part.
    conn.out.insert(conn.out.end(), frame.begin(), frame.end());
    flush(conn);
}

// Marks and no more. It can be called from within the multiplexer, or while reapDropped walks
// conns_, where erasing the entry would break the caller. The first reason given is kept.
void Server::dropClient(ClientId client, const char* why) {
    const auto it = conns_.find(client);
    if (it != conns_.end() && it->second.dropReason == nullptr) it->second.dropReason = why;
}

// The one place where clients are erased. A null dropReason means the client is live.
void Server::reapDropped(Clock::time_point now) {
    for (auto it = conns_.begin(); it != conns_.end();) {
        Conn& conn = it->second;
        // Half-closed and fully answered: done.
        if (conn.dropReason == nullptr && conn.readClosed && conn.out.empty() && mux_.pending(it->first) == 0)
            conn.dropReason = "";
        if (conn.dropReason == nullptr) {
            ++it;
            continue;
        }
        const auto id = static_cast<unsigned long long>(it->first);
        if (*conn.dropReason == '\0')
            log(false, "client %llu left", id);
        else if (options_.verbose)
            log(false, "disconnected client %llu (%s): it %s", id, conn.who.c_str(), conn.dropReason);
        else
            count(counts_.dropped, now);
        close(conn.fd);
        --clientCount_[conn.readOnly ? 1 : 0];
        // Copied because the entry is gone by the time the multiplexer hears of it. Its
        // removeClient may send to other clients; they are at most marked, so `it` stays valid.
        const ClientId gone = it->first;
        it = conns_.erase(it);
        mux_.removeClient(gone, now);
    }
}

// A failed write is only recorded, since the multiplexer is the caller and taking the line down
// would call back into it. run() sees lineFailed_ later in the round.
void Server::toLine(const Bytes& frame) {
    if (!line_.isOpen()) return;
    const uint8_t* data = frame.data();
    size_t len = frame.size();
    if (lineOut_.empty()) {
        const ssize_t n = write(line_.fd(), data, len);
        if (n == static_cast<ssize_t>(len)) return;
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            lineFailed_ = true;
            lineError_ = errno;
            return;
        }
        const size_t sent = n > 0 ? static_cast<size_t>(n) : 0;
        data += sent;
        len -= sent;
        // Starts the stall clock as the queue goes from empty to filled. Without it an old
        // lineMoved_, from the last time bytes were queued, could make a healthy line look stalled
        // at once.
        lineMoved_ = Clock::now();
    }
    lineOut_.insert(lineOut_.end(), data, data + len);
}

// Counts what the kernel has received and readLine has not yet read. A closed line or a failed
// ioctl counts as none.
size_t Server::lineBytesWaiting() const {
    int waiting = 0;
    if (!line_.isOpen() || ioctl(line_.fd(), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<size_t>(waiting);
}

// The limit is tested here and not in toLine, which queues a frame whole, so lineOut_ may pass it
// by part of a frame.
bool Server::lineHasRoom() const { return line_.isOpen() && lineOut_.size() < kMaxQueuedForLine; }

void Server::flushLine(Clock::time_point now) {
    while (!lineOut_.empty()) {
        const ssize_t n = write(line_.fd(), lineOut_.data(), lineOut_.size());
        if (n > 0) {
            lineOut_.erase(lineOut_.begin(), lineOut_.begin() + n);
            // Any progress, even one byte, restarts the stall clock.
            lineMoved_ = now;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            lineFailed_ = true;
            lineError_ = errno;
        }
        break;
    }
    // Called once the loop is done, because lineReady can send more through toLine, which changes
    // lineOut_. The queue need not be empty, only below its limit, and a failed line gets no new
    // requests.
    if (!lineFailed_ && lineHasRoom()) mux_.lineReady(now);
}

void Server::readLine(Clock::time_point now) {
    uint8_t buffer[kReadChunk];
    const ssize_t n = read(line_.fd(), buffer, sizeof buffer);
    if (n > 0) {
        mux_.lineBytes(buffer, static_cast<size_t>(n), now);
    } else if (n == 0) {
        lineDown("it hung up", now);
    } else if (errno != EAGAIN && errno != EINTR) {
        // Left for lineDown, which adds its text to the log and clears it.
        lineError_ = errno;
        lineDown("reading from it failed", now);
    }
}

// Closes the line and schedules the reopening. The multiplexer is told last, so whatever it does
// in answer finds the line closed, the queue empty and lineHasRoom false.
void Server::lineDown(const char* why, Clock::time_point now) {
    const int error = lineError_;
    lineFailed_ = false;
    lineError_ = 0;
    if (!line_.isOpen()) return;
    line_.close();  // closing the descriptor ends its watch
    lineWatched_ = kUnwatched;
    // Unsent bytes go with the line; kept, they could start the reopened line with the tail of a
    // broken frame.
    lineOut_.clear();
    logLineChange(false,
                  "MCU line down (" + linePath_ + "): " + why + (error != 0 ? ": " : "") +
                      (error != 0 ? std::strerror(error) : "") + "; reopening",
                  now);
    openFailureTold_ = false;
    backoff_.reset();
    retryAt_ = now + krm5830::Backoff::kFirst;
    mux_.setLineUp(false, now);
}

// A change over the log's limit is held back, and each one held back moves lineNoteDue_ later, so
// a flapping line is told by tellLineState only after it settles. A change that is logged cancels
// the pending note.
void Server::logLineChange(bool up, const std::string& text, Clock::time_point now) {
    if (!lineLog_.allow(now)) {
        lineNoteDue_ = now + kLineNoteDelay;
        return;
    }
    log(true, "%s%s", text.c_str(), lineLog_.leftOutNote().c_str());
    lineToldUp_ = up;
    lineNoteDue_.reset();
}

// Changes left out of the log: once the line has held still, its state is
// told, whatever the limit, so the last line logged is the truth.
void Server::tellLineState(Clock::time_point now) {
    if (!lineNoteDue_ || now < *lineNoteDue_) return;
    lineNoteDue_.reset();
    // If "up" was told last and a down and an up were both left out, there is nothing to correct.
    if (lineToldUp_ == mux_.lineUp()) return;
    log(true, "MCU line %s (%s)%s", mux_.lineUp() ? "up" : "down", linePath_.c_str(), lineLog_.leftOutNote().c_str());
    lineToldUp_ = mux_.lineUp();
}

void Server::tryOpenLine(Clock::time_point now) {
    for (const std::string& device : options_.devices) {
        // Given one name at a time, so linePath_ records which device opened.
        if (!line_.openDevice({device})) continue;
        linePath_ = device;
        lineWatched_ = kUnwatched;
        lineOut_.clear();
        logLineChange(true, "MCU line up (" + device + ")", now);
        openFailureTold_ = false;
        backoff_.reset();
        // Last, so that bytes the multiplexer sends on this news aren't wiped by the clear above.
        mux_.setLineUp(true, now);
        return;
    }
    // Always told, with the path and the reason, but not at every try.
    if (!openFailureTold_ || now - openFailureToldAt_ >= kSummaryInterval) {
        log(true, "%s; trying again every %lld ms at most", portdiag::explainPortFailure(options_.devices).c_str(),
            static_cast<long long>(krm5830::Backoff::kLongest.count()));
        openFailureTold_ = true;
        openFailureToldAt_ = now;
    }
    // The pause comes from backoff_, which starts over when the line opens, when it goes down, or
    // on a SIGHUP while it is closed.
    retryAt_ = now + backoff_.next();
}

// `ready` forces the first report, before there is an earlier state to compare with, and puts
// READY=1 in the same message as the status, for example "MCU line up, 3 clients".
void Server::reportStatus(bool ready) {
    // Checked every round: only a change builds the text.
    if (!ready && mux_.lineUp() == statusLineUp_ && conns_.size() == statusClients_) return;
    statusLineUp_ = mux_.lineUp();
    statusClients_ = conns_.size();
    const std::string status = std::string("MCU line ") + (statusLineUp_ ? "up" : "down") + ", " +
                               std::to_string(statusClients_) + " clients";
    (void)sd_notify(0, ((ready ? "READY=1\n" : "") + ("STATUS=" + status)).c_str());
}

}  // namespace krm5830d
