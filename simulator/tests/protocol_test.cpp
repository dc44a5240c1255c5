// SPDX-License-Identifier: MIT
// The catalogue over the line: reply layouts, sets read back, refusals.
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace krm5830::sim::test {
namespace {

using B = std::vector<uint8_t>;

// Checks the simulator from both of its ends: text controls put raw values in place, and frames
// sent over the line query or set them. Two tables carry most of the work, one pairing stored
// values with the exact reply bytes, the other pairing a set with its acknowledgement and the
// value read back afterwards. The remaining tests cover what a table row can't show: the clock,
// loading defaults, frames that must stay unanswered and a reopened line. Each test gets its own
// simulator from the fixture, but the rows of one table share it.
struct QueryCase {
    uint8_t group;
    uint8_t command;
    // Empty except for command 35, which takes a start register and a count: {50, 6} asks for
    // registers 50 to 55.
    B request;
    std::vector<std::string> controls;  // raw values put in place first
    // The whole reply must match, in length as well as bytes. voltage_raw 0x1234 comes back low
    // byte first as {0x34, 0x12}, and the reply to command 35 has a 0 ahead of its register
    // values.
    B expected;
};

// Every query of the catalogue, with raw values that show its layout.
const QueryCase kQueries[] = {
    {0, 1, {}, {"set mcu_version 0xC8"}, {0xC8}},
    {0, 2, {}, {"set hw_version 1"}, {0x01}},
    {0, 3, {}, {"set dtp_version 0xF1"}, {0xF1}},
    {0, 4, {}, {"set bl_version 7"}, {0x07}},
    {0, 10, {}, {"set ignition 2"}, {0x02}},
    {0, 11, {}, {"set voltage_raw 0x1234"}, {0x34, 0x12}},
    {0, 16, {}, {"set power_type 2"}, {0x02}},
    {0, 17, {}, {"set delay_byte 0xF2"}, {0xF2}},
    {0, 18, {}, {"set startup_option 3"}, {0x03}},
    {0, 19, {}, {"set alarm_h 6", "set alarm_m 30", "set alarm_s 0"}, {6, 30, 0}},
    {0, 21, {}, {"set wwan_byte 0x55"}, {0x55}},
    {0, 22, {}, {"set wifi_byte 0x3F"}, {0x3F}},
    {0, 23, {}, {"set bt_byte 5"}, {0x05}},
    {0, 24, {}, {"set gps_byte 2"}, {0x02}},
    {0, 25, {}, {"set usb_byte 0x0F"}, {0x0F}},
    {0, 27, {}, {"set rtc_enable 1"}, {0x01}},
    {0, 28, {}, {"set watchdog_enable 1", "set watchdog_timeout 60"}, {0x80, 60}},
    {0, 32, {}, {"set flash_status 0xF3"}, {0xF3}},
    {0, 35, {50, 6}, {"set gsensor 50 0x10", "set gsensor 51 0", "set gsensor 52 0xF0", "set gsensor 53 0xFF",
                      "set gsensor 54 0", "set gsensor 55 1"}, {0, 0x10, 0x00, 0xF0, 0xFF, 0x00, 0x01}},
    {0, 45, {}, {"set sim_byte 0x0A"}, {0x0A}},
    {0, 47, {}, {"set gpo_byte 0x0D"}, {0x0D}},
    {0, 48, {}, {"set gpi_byte 0xF5"}, {0xF5}},
    {5, 49, {}, {"set slot_mode_byte 9"}, {0x09}},
    {0, 51, {}, {"set led_byte 0x3F"}, {0x3F}},
    {0, 54, {}, {"set wol_byte 2"}, {0x02}},
    {0, 55, {}, {"set ext12v_byte 1"}, {0x01}},
};

// No reset happens between rows, so each row has to set every value its expected bytes depend on.
TEST_F(SimTest, EveryQueryAnswersWithItsLayout) {
    for (const QueryCase& c : kQueries) {
        SCOPED_TRACE("group " + std::to_string(c.group) + " command " + std::to_string(c.command));
        for (const std::string& line : c.controls) control(line);
        EXPECT_EQ(query(c.command, c.request, c.group), c.expected);
    }
}

// A row is one set plus the query that proves its effect. The set always goes out in group 0,
// because the fixture's helper fixes it.
struct SetCase {
    uint8_t command;
    B data;
    // 1 for accepted, 0 for refused. The helper's -1 for a missing or malformed reply matches
    // neither, so silence can't pass as a refusal.
    int ack;
    // Differs from the command only for 29, whose value shows up as the second byte of query 28:
    // setting 3 reads back as {0x00, 3}.
    uint8_t readCommand;  // query that reads the value back
    B readRequest;
    B readBack;           // after an accepted set the new value, after a refused one the default
};

// Starting from factory settings each time.
const SetCase kSets[] = {
    {17, {0xF2}, 1, 17, {}, {0xF2}},
    {18, {3}, 1, 18, {}, {3}},
    {18, {4}, 0, 18, {}, {0}},
    {19, {23, 59, 59}, 1, 19, {}, {23, 59, 59}},
    {19, {24, 0, 0}, 0, 19, {}, {0, 0, 0}},
    {19, {0, 60, 0}, 0, 19, {}, {0, 0, 0}},
    {19, {0, 0, 60}, 0, 19, {}, {0, 0, 0}},
    {19, {1, 2}, 0, 19, {}, {0, 0, 0}},
    {21, {0x10}, 1, 21, {}, {0x10}},
    {21, {0x01}, 0, 21, {}, {0xAA}},
    {22, {0x3F}, 1, 22, {}, {0x3F}},
    {22, {0x40}, 0, 22, {}, {0x39}},
    {23, {0x05}, 1, 23, {}, {0x05}},
    {23, {0x08}, 0, 23, {}, {0x01}},
    {24, {0}, 1, 24, {}, {0}},
    {24, {2}, 0, 24, {}, {1}},
    {25, {0x05}, 1, 25, {}, {0x05}},
    {25, {0x10}, 0, 25, {}, {0x0F}},
    {27, {1}, 1, 27, {}, {1}},
    {27, {2}, 0, 27, {}, {0}},
    {28, {0x80}, 1, 28, {}, {0x80, 60}},
    {28, {0x01}, 0, 28, {}, {0x00, 60}},
    {29, {3}, 1, 28, {}, {0x00, 3}},
    {29, {255}, 1, 28, {}, {0x00, 255}},
    {29, {2}, 0, 28, {}, {0x00, 60}},
    {32, {0x01}, 1, 32, {}, {1}},
    {32, {0x02}, 0, 32, {}, {0}},
    {35, {45, 1, 0x00}, 1, 35, {45, 1}, {0, 0x00}},
    {35, {56, 2, 0xF0, 0xF3}, 1, 35, {56, 2}, {0, 0xF0, 0xF3}},
    {35, {0, 1, 0x05}, 0, 35, {0, 1}, {0, 0xE5}},
    {35, {57, 2, 1, 2}, 0, 35, {57, 1}, {0, 0x00}},
    {35, {45, 2, 0x01}, 0, 35, {45, 1}, {0, 0x08}},
    {45, {0x0A}, 1, 45, {}, {0x0A}},
    {45, {0x10}, 0, 45, {}, {0x00}},
    {47, {0x0D}, 1, 47, {}, {0x0D}},
    {47, {0x10}, 0, 47, {}, {0x00}},
    {51, {0x3A}, 1, 51, {}, {0x3A}},
    {51, {0x03}, 0, 51, {}, {0x02}},
    {51, {0x0C}, 0, 51, {}, {0x02}},
    {51, {0x40}, 0, 51, {}, {0x02}},
    {54, {1}, 1, 54, {}, {1}},
    {54, {2}, 0, 54, {}, {0}},
    {55, {0}, 1, 55, {}, {0}},
    {55, {2}, 0, 55, {}, {1}},
};

TEST_F(SimTest, SetsAreAcknowledgedAndReadBackOrRefusedWithoutEffect) {
    for (const SetCase& c : kSets) {
        SCOPED_TRACE("set " + std::to_string(c.command) + " with " + std::to_string(c.data.size()) + " bytes, first " +
                     std::to_string(c.data.empty() ? -1 : c.data[0]));
        // Without this, a refused set would read back the row before it: {21, {0x01}} would find
        // the 0x10 just accepted instead of the default 0xAA.
        control("reset");
        EXPECT_EQ(set(c.command, c.data), c.ack);
        EXPECT_EQ(query(c.readCommand, c.readRequest), c.readBack);
    }
}

TEST_F(SimTest, RtcClockIsSetOnlyWithValidTime) {
    // The valid time goes first, so the reads below also show that the two refused sets, one out
    // of range and one a byte too long, left 12:34:56 alone.
    EXPECT_EQ(set(9, {12, 34, 56}), 1);
    EXPECT_EQ(set(9, {24, 0, 0}), 0);
    EXPECT_EQ(set(9, {1, 2, 3, 4}), 0);
    EXPECT_EQ(sim.command("get rtc_h"), "OK 12");
    EXPECT_EQ(sim.command("get rtc_m"), "OK 34");
    EXPECT_EQ(sim.command("get rtc_s"), "OK 56");
}

TEST_F(SimTest, LoadDefaultsRestoresSettingsButNotBoardFacts) {
    control("set mcu_version 99");
    control("set voltage_raw 250");
    // These must succeed for the test to mean anything: had a set been refused, the value would
    // still be the default and the checks after the load would pass regardless.
    ASSERT_EQ(set(21, {0x02}), 1);
    ASSERT_EQ(set(29, {10}), 1);
    ASSERT_EQ(set(51, {0x16}), 1);
    EXPECT_EQ(set(8, {1}), 0);  // load defaults takes no data
    EXPECT_EQ(query(21), B{0x02});

    EXPECT_EQ(set(8, {}), 1);
    EXPECT_EQ(query(21), B{0xAA});
    EXPECT_EQ(query(28), (B{0x00, 60}));
    EXPECT_EQ(query(51), B{0x02});
    // Values placed by control survive the load, unlike those set over the line. 250 fits in the
    // low byte, hence {250, 0}.
    EXPECT_EQ(query(1), B{99});
    EXPECT_EQ(query(11), (B{250, 0}));
}

TEST_F(SimTest, RequestsOutsideTheCatalogueGetNoReply) {
    const Message unanswered[] = {
        {0, kQuery, 8, {}},    // set-only commands have no query
        {0, kQuery, 29, {}},
        {0, kSet, 1, {5}},     // query-only commands have no set
        {0, kSet, 48, {1}},
        {0, kQuery, 49, {}},   // slot mode is group 5 only
        {5, kQuery, 1, {}},
        {0, kKindEvent, 3, {1}},
        {0, kQuery, 200, {}},
        {1, kSet, 21, {0x02}},
    };
    // Sent without waiting for replies. Any answer to one of these would come ahead of the reply
    // to the query below and fail it.
    for (const Message& m : unanswered) line->send(m);
    expectNextFrameAnswers(2, {0x01});
    // Silence alone could mean the frames never arrived. The count rules that out: nine unanswered
    // plus the one query gives "OK 10".
    EXPECT_EQ(sim.command("frames"), "OK " + std::to_string(std::size(unanswered) + 1));
    // The last frame carried a value that group 0 accepts for command 21, so an unchanged 0xAA
    // shows that group 1 did not reach the setting.
    EXPECT_EQ(query(21), B{0xAA});
}

TEST_F(SimTest, ReopenedLineIsServedWithNothingStaleWaiting) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The client must be closed before the alarm is raised and reopened after it; otherwise
        // the event would rightly be the next frame and the check would fail.
        line.reset();
        control("alarm 7");  // nobody holds the line: lost, as on a real cable
        line.emplace(sim.linkPath());
        expectNextFrameAnswers(1, {21});
    }
}

}  // namespace
}  // namespace krm5830::sim::test
