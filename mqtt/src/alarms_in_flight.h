/* SPDX-License-Identifier: MIT */
// Alarms handed to the broker and not yet acknowledged, oldest first, by
// MQTT message id. Ids are 16 bits and come round again, and the same
// counter numbers every other message (status, results): only an
// acknowledgement of an alarm still in flight counts, so an id seen before
// can never mark a new alarm as delivered.
#pragma once

#include <cstddef>
#include <deque>

namespace krm5830mqtt {

class AlarmsInFlight {
public:
    void sent(int mid) { entries_.push_back({mid, false}); }
    // The broker acknowledged `mid`; returns how many of the oldest alarms
    // are delivered now (all acknowledged, in order).
    size_t acknowledged(int mid);
    // The broker refused `mid`; true when it is an alarm in flight. The
    // alarms before it may still be delivered, none from it on.
    bool refused(int mid);
    size_t size() const { return entries_.size(); }
    // A new connection: nothing of the old one will be acknowledged.
    void clear() { entries_.clear(); }

private:
    struct Entry {
        int mid;
        bool acknowledged;
        bool refused = false;
    };
    std::deque<Entry> entries_;
};

}  // namespace krm5830mqtt
