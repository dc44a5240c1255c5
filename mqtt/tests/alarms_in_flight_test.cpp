// SPDX-License-Identifier: MIT
// Acknowledgements matched to alarms by message id, across the point where
// the 16-bit ids come round again.
#include <gtest/gtest.h>

#include "alarms_in_flight.h"

namespace krm5830mqtt {
namespace {

// Message ids as the MQTT client hands them out: 1 to 65535, then 1 again.
struct Ids {
    int last = 0;
    int next() { return last = last % 65535 + 1; }
};

TEST(AlarmsInFlightTest, AnIdSeenBeforeTheWrapDoesNotDeliverANewAlarm) {
    Ids ids;
    AlarmsInFlight inFlight;
    const int first = ids.next();
    inFlight.sent(first);
    const int status = ids.next();
    EXPECT_EQ(inFlight.acknowledged(status), 0u) << "not an alarm";
    EXPECT_EQ(inFlight.acknowledged(first), 1u);

    // Status and results go round the whole id space, all acknowledged.
    while (ids.last != first) EXPECT_EQ(inFlight.acknowledged(ids.next()), 0u);

    // Two alarms, the first of them with the id the status message had.
    const int a = ids.next(), b = ids.next();
    ASSERT_EQ(a, status);
    inFlight.sent(a);
    inFlight.sent(b);
    EXPECT_EQ(inFlight.acknowledged(b), 0u) << "the older alarm is still unacknowledged";
    EXPECT_EQ(inFlight.size(), 2u);
    EXPECT_EQ(inFlight.acknowledged(b), 0u) << "a repeated acknowledgement counts once";
    EXPECT_EQ(inFlight.acknowledged(a), 2u);
    EXPECT_EQ(inFlight.size(), 0u);
}

TEST(AlarmsInFlightTest, AlarmsInFlightAcrossTheWrapAreDeliveredInOrder) {
    Ids ids{65530};
    AlarmsInFlight inFlight;
    std::vector<int> sent;
    for (int i = 0; i < 10; ++i) inFlight.sent(sent.emplace_back(ids.next()));
    ASSERT_EQ(sent.back(), 5);
    // Acknowledged newest first: nothing is delivered until the oldest is.
    for (size_t i = sent.size() - 1; i > 0; --i) EXPECT_EQ(inFlight.acknowledged(sent[i]), 0u);
    EXPECT_EQ(inFlight.acknowledged(sent[0]), sent.size());
}

}  // namespace
}  // namespace krm5830mqtt
