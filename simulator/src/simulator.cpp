// SPDX-License-Identifier: MIT
#include "simulator.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "commands.h"
#include "state_file.h"
#include "wire.h"

namespace krm5830::sim {

namespace {

constexpr uint8_t kAlarmCommand = 3;
constexpr uint8_t kGsensorCommand = 35;
constexpr auto kFarEndRecheck = std::chrono::milliseconds(10);
// Room for the start and end bytes plus every collected byte escaped into two, the longest form
// one frame can take on the wire.
constexpr size_t kMaxRawFrame = 2 + 2 * kMaxCollected;

void announcePort(const std::string& path) {
    std::printf("PORT %s\n", path.c_str());
    // A pipe on stdout is fully buffered, so without the flush a parent process waiting for this
    // line would not see it.
    std::fflush(stdout);
}

}  // namespace

Simulator::Simulator(const Options& options, std::unique_ptr<Port> port, ControlServer& control, McuState initial)
    : options_(options), port_(std::move(port)), control_(control), state_(initial), sender_(options.paceBaud) {
    // With static values `live_` stays empty, which is what makes tickLive() a no-op and
    // nextWake() ignore `nextTick_`.
    if (!options_.staticValues) live_.emplace(options_.seed.value_or(std::random_device{}()), !options_.noChanceAlarms);
    nextTick_ = Clock::now() + LiveModel::kTick;
    announcePort(port_->path());
}

int Simulator::run(const volatile std::sig_atomic_t& stopRequested) {
    // This mask applies only while ppoll() sleeps. If the caller keeps the stop signals blocked,
    // they are delivered only there and cannot slip in between the test of `stopRequested` and the
    // sleep.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    std::vector<pollfd> fds;
    while (!quit_ && !stopRequested) {
        Clock::time_point now = Clock::now();
        tickLive(now);
        // Nobody holds the line: what would go out is lost, as on a cable.
        if (!farEndPresent_) sender_.discard();
        // Comes after the discard, so the pass that finds the far end back starts with an empty
        // queue instead of sending what piled up meanwhile.
        checkFarEnd(now);
        if (farEndPresent_ && !sender_.writeDue(port_->fd(), now)) {
            fail("cannot write to " + port_->path() + ": " + std::strerror(errno));
            break;
        }
        fds.clear();
        // POLLOUT is asked for only while a full line holds bytes back; an idle line is writable
        // nearly all the time and would keep the loop spinning.
        const short lineEvents = POLLIN | (sender_.waitingForLine() ? POLLOUT : 0);
        // ppoll() skips a negative descriptor, so an absent far end causes no wakeups while slot 0
        // stays the line's for the test of `fds[0]` below.
        fds.push_back({farEndPresent_ ? port_->fd() : -1, lineEvents, 0});
        control_.addTo(fds);

        // A wake time already past would give a negative timeout, which ppoll() rejects as an
        // error. A wait of 40 ms becomes 0 s and 40,000,000 ns.
        const auto wait = std::max(nextWake(now) - now, Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        if (::ppoll(fds.data(), fds.size(), &timeout, &unblocked) < 0) {
            if (errno == EINTR) continue;
            fail(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        // A hang-up or error is also handed to readLine(), because its read() is what marks the
        // far end absent or ends the run.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) readLine();
        control_.service(fds, [this](std::string_view line) { return runControlLine(line, *this); });
    }
    control_.flush();
    return exitStatus_;
}

// Picks the earliest reason to wake, at most one second ahead: with a tick due in 80 ms and a
// far-end recheck in 10 ms, the loop sleeps 10 ms.
Simulator::Clock::time_point Simulator::nextWake(Clock::time_point now) const {
    Clock::time_point wake = now + std::chrono::seconds(1);
    if (live_) wake = std::min(wake, nextTick_);
    if (!farEndPresent_) wake = std::min(wake, recheckAt_);
    if (auto sending = sender_.nextWake()) wake = std::min(wake, *sending);
    return wake;
}

void Simulator::tickLive(Clock::time_point now) {
    if (!live_ || now < nextTick_) return;
    // Counted from now, not from the missed time, so a stalled process makes one tick afterwards
    // rather than a burst of them.
    nextTick_ = now + LiveModel::kTick;
    if (auto alarm = live_->tick(state_)) sendAlarm(*alarm);
}

void Simulator::checkFarEnd(Clock::time_point now) {
    if (farEndPresent_ || now < recheckAt_) return;
    pollfd p{port_->fd(), POLLIN, 0};
    ::poll(&p, 1, 0);
    farEndPresent_ = !(p.revents & POLLHUP);
    recheckAt_ = now + kFarEndRecheck;
}

// Drains the line until EAGAIN, so the port's descriptor must be non-blocking or the event loop
// would hang here.
void Simulator::readLine() {
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(port_->fd(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            if (!port_->isPty()) {
                fail("cannot read from " + port_->path() + (n < 0 ? ": " + std::string(std::strerror(errno)) : ""));
                return;
            }
            // Nobody holds the slave: what was not yet sent is lost with the line.
            farEndPresent_ = false;
            recheckAt_ = Clock::now() + kFarEndRecheck;
            sender_.discard();
            // Half a frame from the old holder must not be joined to the first bytes of the next
            // one.
            reader_.reset();
            raw_.clear();
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const uint8_t b = buf[i];
            ++stats_.bytes;
            // A start byte drops any noise recorded before it, so `raw_` begins where the frame
            // does. The cap below bounds a long run without one; the reader still gets every byte.
            if (b == kStartByte) raw_.clear();
            if (raw_.size() < kMaxRawFrame) raw_.push_back(b);
            const int status = reader_.push(b);
            if (status == FrameReader::kNeedMore) continue;
            if (status == kDecodeOk) onRequest(reader_.frame());
            raw_.clear();
        }
    }
}

// Requests are counted and recorded even while silent, so `stats_` shows what arrived although
// nothing is answered.
void Simulator::onRequest(const Frame& frame) {
    ++stats_.frames;
    stats_.last = raw_;
    if (silent_) return;
    const Request request{frame.group, frame.kind, frame.command, Bytes(frame.data, frame.dataLen)};
    const Command* command = findCommand(request);
    if (!command) return;

    const bool isSet = request.kind == kKindSet;
    // Taken only after the two returns above, so a request that gets no answer anyway does not use
    // up a planned fault.
    const FaultPlan plan = faults_.take(isSet);
    Message reply{request.group, request.kind, request.command, {}};
    if (isSet) {
        SetOutcome outcome = applySet(*command, state_, request.data, plan.ack);
        // The save is attempted even when the plan dictates the acknowledgement; a failed save
        // turns it into 0 only when the plan has none.
        if (outcome.saveRequested && !storeSettings() && !plan.ack) outcome.ack = 0;
        reply.data = {outcome.ack};
    } else {
        reply.data = answerQuery(*command, state_, request.data);
    }
    // The set has already been applied, so the host sees a missing reply although the state
    // changed.
    if (plan.drop) return;
    const bool variableLength = !isSet && request.command == kGsensorCommand;
    queue(encodeReply(std::move(reply), plan, variableLength), Clock::now() + std::chrono::milliseconds(plan.delayMs));
}

// What does not fit is lost, as on a real line; said once per run of losses.
void Simulator::queue(const std::vector<uint8_t>& bytes, Clock::time_point due) {
    const bool queued = sender_.send(bytes, due);
    if (!queued && !dropping_)
        std::fprintf(stderr, "krm5830-mcu-sim: outgoing queue full (%zu delayed frames, or the line not read); "
                     "frames dropped\n", Sender::kMaxDelayed);
    dropping_ = !queued;
}

// With no state file there is nothing to write and the save counts as done. A failed write leaves
// FlashStatus untouched.
bool Simulator::storeSettings() {
    if (!options_.stateFile.empty()) {
        const std::string failed = saveSettings(options_.stateFile, state_);
        if (!failed.empty()) {
            std::fprintf(stderr, "krm5830-mcu-sim: %s\n", failed.c_str());
            return false;
        }
    }
    state_[Field::FlashStatus] = 1;
    return true;
}

void Simulator::sendAlarm(uint8_t value) {
    if (!farEndPresent_) return;
    queue(encode({0, kKindEvent, kAlarmCommand, {value}}), Clock::now());
}

std::string Simulator::hangup() {
    if (!port_->isPty()) return "hangup needs a pseudo-terminal";
    std::string error;
    sender_.discard();
    reader_.reset();
    raw_.clear();
    // The queue and the half-read frame are dropped first, so nothing of the old line reaches the
    // new one. run() rebuilds `fds` on each pass and so picks up the new descriptor.
    if (!port_->renew(error)) {
        fail(error);
        return error;
    }
    farEndPresent_ = true;
    announcePort(port_->path());
    return {};
}

// The settings file, the port and the live model stay as they are.
void Simulator::reset() {
    state_ = McuState::factory();
    faults_.clear();
    stats_ = {};
    silent_ = false;
    sender_.discard();
}

// Only sets flags: the caller must return by itself, and run() leaves its loop at the next test of
// `quit_`.
void Simulator::fail(const std::string& message) {
    std::fprintf(stderr, "krm5830-mcu-sim: %s\n", message.c_str());
    exitStatus_ = 1;
    quit_ = true;
}

}  // namespace krm5830::sim
