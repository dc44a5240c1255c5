// SPDX-License-Identifier: MIT
#include "link.h"

#include "service_frames.h"

namespace krm5830 {

namespace {
// Connect gives the receiver this long to come up; it succeeds either way.
constexpr std::chrono::milliseconds kReceiverStartWait{5000};
// The service states its line as soon as it accepts; this bounds a service
// that accepted but hangs.
constexpr std::chrono::milliseconds kServiceGreetingWait{2000};
}  // namespace

Link& link() {
    static Link instance;
    return instance;
}

int Link::connect() { return connect(platform::portCandidates()); }

int Link::connect(const std::vector<std::string>& candidates) {
    std::lock_guard lock(lifecycle_);
    disconnectLocked();
    if (!port_.open(candidates)) return KRM5830_E_PORT;
    reader_.reset();
    const bool service = port_.kind() == platform::Port::Kind::Service;
    greeted_.store(!service, std::memory_order_release);
    ids_.store(false, std::memory_order_release);
    exchanger_.lineChanged();
    exchanger_.setWait(service ? kServiceWait : kReplyTimeout);  // the service keeps each request's time
    lineState_.resetAfter([this] { serviceState_ = kServiceLineDown; });
    router_.setServiceSink(service ? this : nullptr);
    if (!receiver_.start(port_.fd(), *this)) {
        port_.close();
        return KRM5830_E_THREAD;
    }
    (void)receiver_.waitRunning(kReceiverStartWait);
    // Through the service, as for a missing device: no MCU line, no link.
    if (service && !serviceLineUp()) {
        disconnectLocked();
        return KRM5830_E_PORT;
    }
    return KRM5830_OK;
}

bool Link::serviceLineUp() {
    if (!lineState_.waitFor(kServiceGreetingWait)) return false;
    return lineState_.read([this] { return serviceState_ == kServiceLineUp; });
}

// The first state on each connection opens it for requests; only the first
// since Connect decides Connect. Later ones are answered request by request.
void Link::onLineState(uint8_t state) {
    greeted_.store(true, std::memory_order_release);
    if (lineState_.waitFor(std::chrono::milliseconds(0))) return;
    lineState_.setAfter([&] { serviceState_ = state; });
}

// Told before the line state, so it is settled before any request goes out.
void Link::onVersion(uint8_t version) {
    if (!greeted_.load(std::memory_order_acquire))
        ids_.store(version >= kServiceProtocolIds, std::memory_order_release);
}

void Link::disconnect() {
    std::lock_guard lock(lifecycle_);
    disconnectLocked();
}

// Receiver first: it reads the port's descriptor, and reopens it, until it
// has stopped.
void Link::disconnectLocked() {
    receiver_.stop();
    healing_.store(false, std::memory_order_release);
    greeted_.store(false, std::memory_order_release);
    port_.close();
}

void Link::onBytes(const uint8_t* data, size_t len) {
    // Every byte of this read came before now: a request written while the
    // earlier frames of the read are routed is after all of them.
    const uint32_t written = exchanger_.requestsWritten();
    for (size_t i = 0; i < len; ++i) {
        const int status = reader_.push(data[i]);
        if (data[i] == kStartByte && reader_.inFrame()) frameStart_ = written;
        if (status == kDecodeOk) router_.route(reader_.frame(), frameStart_);
    }
}

// Both a device and a service connection are reopened. A call waiting on a
// closed service connection will get no answer over it: it ends now (sent,
// unanswered: as a timeout), not after kServiceWait.
std::chrono::milliseconds Link::lost() {
    const bool service = port_.kind() == platform::Port::Kind::Service;
    healing_.store(true, std::memory_order_release);
    if (service) {
        greeted_.store(false, std::memory_order_release);
        ids_.store(false, std::memory_order_release);
    }
    port_.close();
    exchanger_.lineChanged();
    if (service) slots_.failAll(KRM5830_E_TIMEOUT);
    backoff_.reset();
    return backoff_.next();
}

int Link::retry(std::chrono::milliseconds& next) {
    if (!port_.reopen()) {
        next = backoff_.next();
        return -1;
    }
    reader_.reset();  // a frame cut off by the hang-up never ends
    healing_.store(false, std::memory_order_release);
    return port_.fd();
}

}  // namespace krm5830

extern "C" KRM5830_API int Connect(void) { return krm5830::link().connect(); }
extern "C" KRM5830_API void Disconnect(void) { krm5830::link().disconnect(); }
