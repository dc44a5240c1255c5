// SPDX-License-Identifier: MIT
#include "alarms_in_flight.h"

namespace krm5830mqtt {

// Marks alarms by message id but takes them off the front only: with 5 and 6 in flight,
// acknowledging 6 returns 0, then 5 returns 2.
size_t AlarmsInFlight::acknowledged(int mid) {
    for (auto& e : entries_)
        if (e.mid == mid && !e.acknowledged) {
            e.acknowledged = true;
            break;
        }
    size_t delivered = 0;
    while (!entries_.empty() && entries_.front().acknowledged && !entries_.front().refused) {
        entries_.pop_front();
        ++delivered;
    }
    return delivered;
}

bool AlarmsInFlight::refused(int mid) {
    for (auto& e : entries_)
        if (e.mid == mid && !e.acknowledged) {
            // A refused entry is never popped: it holds back everything behind it until clear().
            e.acknowledged = e.refused = true;
            return true;
        }
    return false;
}

}  // namespace krm5830mqtt
