/* SPDX-License-Identifier: MIT */
// A fresh simulator process per test, with the host's end of its line open.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "line_client.h"
#include "sim_process.h"

namespace krm5830::sim::test {

inline constexpr uint8_t kQuery = kKindQuery;
inline constexpr uint8_t kSet = kKindSet;

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { line.emplace(sim.linkPath()); }

    // Data of the reply to a query; fails the test when none comes.
    std::vector<uint8_t> query(uint8_t command, std::vector<uint8_t> data = {}, uint8_t group = 0) {
        auto reply = line->exchange({group, kQuery, command, std::move(data)});
        EXPECT_TRUE(reply) << "no reply to query " << int(command);
        if (!reply) return {};
        EXPECT_EQ(reply->group, group);
        EXPECT_EQ(reply->kind, kQuery);
        EXPECT_EQ(reply->command, command);
        return reply->data;
    }

    // The acknowledgement byte of a set, or -1 when the reply is missing or not one byte.
    int set(uint8_t command, std::vector<uint8_t> data) {
        auto reply = line->exchange({0, kSet, command, std::move(data)});
        if (!reply || reply->kind != kSet || reply->command != command || reply->data.size() != 1) return -1;
        return reply->data[0];
    }

    // Sends a query and checks that the very next frame on the line is its
    // reply, i.e. that nothing else was pending.
    void expectNextFrameAnswers(uint8_t command, const std::vector<uint8_t>& data) {
        line->send({0, kQuery, command, {}});
        auto next = line->receive();
        ASSERT_TRUE(next) << "no reply to query " << int(command);
        EXPECT_EQ(next->status, kDecodeOk);
        EXPECT_EQ(next->message, (Message{0, kQuery, command, data}));
    }

    void control(const std::string& line) { ASSERT_EQ(sim.command(line).substr(0, 2), "OK") << line; }

    krm5830::testing::SimProcess sim;
    std::optional<LineClient> line;
};

}  // namespace krm5830::sim::test
