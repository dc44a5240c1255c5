// SPDX-License-Identifier: MIT
// A reply reaches only the request that caused it, on a line that splits
// frames across reads as a real UART does (the paced simulator) and through
// krm5830d, also when the service stalls.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "eventually.h"
#include "krm5830.h"
#include "service_process.h"
#include "sim_process.h"

namespace reply_matching {

using krm5830::testing::eventually;
using krm5830::testing::ServiceProcess;
using krm5830::testing::SimProcess;
using namespace std::chrono_literals;
// Long enough that a copy of its reply is still on a paced line for a few
// milliseconds after the reply.
constexpr int kCount = 40;
using Registers = std::array<unsigned char, kCount>;

// How long a call through krm5830d may take at most, as the manual states.
constexpr auto kCallBound = 4s;

void control(SimProcess& sim, const std::string& line) {
    ASSERT_EQ(sim.command(line).substr(0, 2), "OK") << line;
}

// The registers hold distinct values, so a read from 0 and one from 1 never
// look alike.
Registers registersFrom(int first) {
    Registers r{};
    for (int i = 0; i < kCount; ++i) r[static_cast<size_t>(i)] = static_cast<unsigned char>(0x31 + 3 * (first + i));
    return r;
}

void setRegisters(SimProcess& sim) {
    for (int i = 0; i <= kCount; ++i)
        control(sim, "set gsensor " + std::to_string(i) + " " + std::to_string(registersFrom(i)[0]));
}

// GetGsensorData(first, kCount): its result, and on success it must carry
// exactly those registers.
int readFrom(int first) {
    Registers got{};
    const int rc = GetGsensorData(first, got.data(), kCount);
    if (rc == KRM5830_OK) EXPECT_EQ(got, registersFrom(first)) << "read from " << first << " got another's bytes";
    return rc;
}

struct Line {
    const char* name;
    bool paced;
    bool service;
};
void PrintTo(const Line& line, std::ostream* out) { *out << line.name; }

class ReplyMatching : public testing::TestWithParam<Line> {
protected:
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<ServiceProcess> service;
    void SetUp() override {
        std::vector<std::string> args;
        if (GetParam().paced) args = {"--pace-baud", "115200"};
        sim = std::make_unique<SimProcess>(args);
        setRegisters(*sim);
        std::string port = sim->linkPath();
        if (GetParam().service) {
            service = std::make_unique<ServiceProcess>(port);
            port = service->socketPath();
        }
        setenv("KRM5830_PORT", port.c_str(), 1);
        ASSERT_EQ(Connect(), KRM5830_OK);
    }
    void TearDown() override { Disconnect(); }
};

// The MCU sends its reply twice: the copy still arriving when the next
// request goes out answers nothing. The next request goes out a moment
// after the reply, as a program's does: a copy whose first byte has not yet
// reached the host when the request is written cannot be told from a reply.
TEST_P(ReplyMatching, DuplicatedReplyNeverAnswersTheNextRequest) {
    for (int round = 0; round < 5; ++round) {
        control(*sim, "fault duplicate 1");
        EXPECT_EQ(readFrom(0), KRM5830_OK);
        std::this_thread::sleep_for(1ms);  // a fraction of the copy's 4 ms on a paced line
        const int rc = readFrom(1);
        EXPECT_TRUE(rc == KRM5830_OK || rc == KRM5830_E_TIMEOUT) << rc;
    }
    EXPECT_TRUE(eventually([] { return readFrom(1) == KRM5830_OK; }));
}

INSTANTIATE_TEST_SUITE_P(, ReplyMatching,
                         testing::Values(Line{"Direct", false, false}, Line{"DirectPaced", true, false},
                                         Line{"Service", false, true}, Line{"ServicePaced", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// krm5830d stops for 9 s while a call waits: that call and the next give
// up within the stated bound, never with another request's bytes, and once
// it runs again requests get their own replies.
TEST(ServiceStall, CallsEndWithinTheBoundAndNeverTakeAnothersReply) {
    SimProcess sim({"--pace-baud", "115200"});
    setRegisters(sim);
    ServiceProcess service(sim.linkPath());
    setenv("KRM5830_PORT", service.socketPath().c_str(), 1);
    ASSERT_EQ(Connect(), KRM5830_OK);
    ASSERT_EQ(readFrom(0), KRM5830_OK);

    ASSERT_EQ(::kill(service.pid(), SIGSTOP), 0);
    auto resume = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(9s);
        ::kill(service.pid(), SIGCONT);
    });
    for (int first : {0, 1}) {
        auto call = std::async(std::launch::async, [first] { return readFrom(first); });
        ASSERT_EQ(call.wait_for(kCallBound + 2s), std::future_status::ready) << "read from " << first;
        EXPECT_EQ(call.get(), KRM5830_E_TIMEOUT);
    }
    resume.get();
    EXPECT_TRUE(eventually([] { return readFrom(1) == KRM5830_OK; }));
    EXPECT_EQ(readFrom(0), KRM5830_OK);
    Disconnect();
}

}  // namespace reply_matching
