/* SPDX-License-Identifier: MIT */
// The process-wide link: one port (a device or the service's socket), one
// receiver, one exchange lock, the ResponseSlots. Connect and Disconnect live here.
#pragma once

#include "alarm.h"
#include "exchange.h"
#include "frame_reader.h"
#include "platform.h"
#include "router.h"
#include "slots.h"

namespace krm5830 {

// Connect and Disconnect are serialised: any interleaving from several
// threads ends with a working link or a clean failure code.
class Link final : private ServiceSink {
public:
    Link() = default;
    ~Link() { disconnect(); }

    int connect();
    // As connect(), trying only `candidates` (the ports the caller names).
    int connect(const std::vector<std::string>& candidates);
    void disconnect();
    Exchanger& exchanger() { return exchanger_; }

private:
    static void onBytes(void* context, const uint8_t* data, size_t len);
    void onLineState(uint8_t state) override;
    bool serviceLineUp();
    void disconnectLocked();

    std::mutex lifecycle_;
    SlotStore slots_;
    platform::Port port_;
    Event lineState_{false};  // the service's first line state since connect
    uint8_t serviceState_ = 0;
    AlarmDispatcher alarms_;
    ReplyRouter router_{slots_, alarms_};
    FrameReader reader_;
    Exchanger exchanger_{slots_, port_};
    platform::Receiver receiver_;
};

Link& link();

}  // namespace krm5830
