// SPDX-License-Identifier: MIT
#include "link.h"

namespace krm5830 {

namespace {
// Connect gives the receiver this long to come up; it succeeds either way.
constexpr std::chrono::milliseconds kReceiverStartWait{5000};
}  // namespace

Link& link() {
    static Link instance;
    return instance;
}

int Link::connect() {
    std::lock_guard lock(lifecycle_);
    disconnectLocked();
    if (!port_.open(platform::portCandidates())) return KRM5830_E_PORT;
    reader_.reset();
    if (!receiver_.start(port_.fd(), &Link::onBytes, this)) {
        port_.close();
        return KRM5830_E_THREAD;
    }
    (void)receiver_.waitRunning(kReceiverStartWait);
    return KRM5830_OK;
}

void Link::disconnect() {
    std::lock_guard lock(lifecycle_);
    disconnectLocked();
}

// Receiver first: it reads the port's descriptor until it has stopped.
void Link::disconnectLocked() {
    receiver_.stop();
    port_.close();
}

void Link::onBytes(void* context, const uint8_t* data, size_t len) {
    auto* self = static_cast<Link*>(context);
    for (size_t i = 0; i < len; ++i) {
        if (self->reader_.push(data[i]) == kDecodeOk) self->router_.route(self->reader_.frame());
    }
}

}  // namespace krm5830

extern "C" KRM5830_API int Connect(void) { return krm5830::link().connect(); }
extern "C" KRM5830_API void Disconnect(void) { krm5830::link().disconnect(); }
