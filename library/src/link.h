/* SPDX-License-Identifier: MIT */
// The process-wide link: one port (a device or the service's socket), one
// receiver, one exchange lock, the ResponseSlots. Connect and Disconnect live
// here. A device that hangs up or fails, or a service connection that is
// closed (the service stopped or restarted), is reopened by the receiver, by
// the same name, with a back-off, until it is back or Disconnect; meanwhile
// requests fail at once with KRM5830_E_WRITE.
#pragma once

#include "alarm.h"
#include "backoff.h"
#include "exchange.h"
#include "frame_reader.h"
#include "platform.h"
#include "router.h"
#include "slots.h"

namespace krm5830 {

// Connect and Disconnect are serialised: any interleaving from several
// threads ends with a working link or a clean failure code.
class Link final : private ServiceSink, private Transport, private platform::Receiver::Owner {
public:
    Link() = default;
    ~Link() { disconnect(); }

    int connect();
    // As connect(), trying only `candidates` (the ports the caller names).
    int connect(const std::vector<std::string>& candidates);
    void disconnect();
    Exchanger& exchanger() { return exchanger_; }

private:
    // Receiver side
    void onBytes(const uint8_t* data, size_t len) override;
    std::chrono::milliseconds lost() override;
    int retry(std::chrono::milliseconds& next) override;
    void onLineState(uint8_t state) override;
    void onVersion(uint8_t version) override;
    bool takesIds() const override { return ids_.load(std::memory_order_acquire); }
    // The exchange's line: connected while the port is being reopened, so
    // that a request fails at its write (KRM5830_E_WRITE), not as unconnected.
    bool isOpen() const override { return healing_.load(std::memory_order_acquire) || port_.isOpen(); }
    bool lineUp() const override { return port_.isOpen(); }
    // A service connection takes requests once the service has stated its line.
    bool write(const uint8_t* data, size_t len) override {
        return greeted_.load(std::memory_order_acquire) && port_.write(data, len);
    }
    bool serviceLineUp();
    void disconnectLocked();

    std::mutex lifecycle_;
    SlotStore slots_;
    platform::Port port_;
    std::atomic<bool> healing_{false};  // the port was lost and is being reopened
    std::atomic<bool> greeted_{false};  // a device, or a service that stated its line
    std::atomic<bool> ids_{false};      // this service connection takes request ids
    Backoff backoff_;  // receiver side only
    Event lineState_{false};  // the service's first line state since connect
    uint8_t serviceState_ = 0;
    AlarmDispatcher alarms_;
    ReplyRouter router_{slots_, alarms_};
    FrameReader reader_;
    uint32_t frameStart_ = 0;  // receiver side: requests written when the frame began
    Exchanger exchanger_{slots_, *this};
    platform::Receiver receiver_;
};

Link& link();

}  // namespace krm5830
