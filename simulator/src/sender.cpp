// SPDX-License-Identifier: MIT
#include "sender.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace krm5830::sim {

namespace {
// Bound on bytes queued while the far end does not read.
constexpr size_t kMaxQueued = 1 << 20;
constexpr int kFifoBytes = 16;
}  // namespace

Sender::Sender(long paceBaud) {
    // Ten bits take 10^10 / baud nanoseconds: 115200 baud gives 86805 ns per byte. A rate of 0
    // leaves byteTime_ at zero, which turns pacing off.
    if (paceBaud > 0)
        byteTime_ = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / paceBaud));
}

bool Sender::send(const std::vector<uint8_t>& bytes, Clock::time_point due) {
    if (due > Clock::now()) {
        if (delayed_.size() >= kMaxDelayed) return false;
        // Frames with the same due time keep the order they were sent in, as a multimap inserts
        // equal keys at the end of their range.
        delayed_.emplace(due, bytes);
        return true;
    }
    // Only unsent bytes count, because out_ keeps its written prefix until the queue has drained
    // completely.
    if (out_.size() - sent_ + bytes.size() > kMaxQueued) return false;
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return true;
}

void Sender::discard() {
    delayed_.clear();
    out_.clear();
    sent_ = 0;
    blocked_ = false;
}

void Sender::release(Clock::time_point now) {
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
        auto node = delayed_.extract(delayed_.begin());
        out_.insert(out_.end(), node.mapped().begin(), node.mapped().end());
    }
}

bool Sender::writeDue(int fd, Clock::time_point now) {
    release(now);
    blocked_ = false;
    while (pending()) {
        size_t count = out_.size() - sent_;
        if (byteTime_.count() > 0) {
            // Each byte leaves a byte time after the one before; like a UART's
            // transmit FIFO, an idle line may take a short burst at once.
            lineFreeAt_ = std::max(lineFreeAt_, now - kFifoBytes * byteTime_);
            // After a long idle spell lineFreeAt_ is 16 byte times back, so 16 + 1 = 17 bytes may
            // go. Writing them moves it to one byte time ahead, and the next pass gets 0.
            const auto due = now < lineFreeAt_ ? 0 : (now - lineFreeAt_) / byteTime_ + 1;
            count = std::min(count, static_cast<size_t>(due));
            if (count == 0) return true;
        }
        const ssize_t n = ::write(fd, out_.data() + sent_, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            blocked_ = true;
            return true;
        }
        if (n < 0) return false;
        sent_ += static_cast<size_t>(n);
        // Charged by what was really written, so a partial write does not use up time for bytes
        // still queued.
        lineFreeAt_ += byteTime_ * n;
    }
    out_.clear();
    sent_ = 0;
    return true;
}

std::optional<Sender::Clock::time_point> Sender::nextWake() const {
    std::optional<Clock::time_point> wake;
    if (!delayed_.empty()) wake = delayed_.begin()->first;
    // A blocked line gives no time here: the caller waits for it to become writable instead, and a
    // timer would only make it spin.
    if (pending() && !blocked_ && byteTime_.count() > 0) wake = wake ? std::min(*wake, lineFreeAt_) : lineFreeAt_;
    return wake;
}

}  // namespace krm5830::sim
