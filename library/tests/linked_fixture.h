/* SPDX-License-Identifier: MIT */
// A connected library with a scripted MCU on the far end of a pseudo-terminal,
// reached directly or through the krm5830d service.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "krm5830.h"
#include "pty_peer.h"
#include "service_process.h"

namespace krm5830::test {

struct Linked : ::testing::Test {
    PtyPeer peer;
    void SetUp() override { ASSERT_EQ(Connect(), KRM5830_OK); }
    void TearDown() override { Disconnect(); }
};

enum class Route { Direct, Service };

// One test table, two transports: the same calls must give the same results
// and put the same bytes on the line either way.
struct LinkedVia : ::testing::TestWithParam<Route> {
    PtyPeer peer;
    std::unique_ptr<krm5830::testing::ServiceProcess> service;
    void SetUp() override {
        if (GetParam() == Route::Service) {
            service = std::make_unique<krm5830::testing::ServiceProcess>(peer.slavePath());
            setenv("KRM5830_PORT", service->socketPath().c_str(), 1);
        }
        ASSERT_EQ(Connect(), KRM5830_OK);
    }
    void TearDown() override { Disconnect(); }
};

inline std::string routeName(const ::testing::TestParamInfo<Route>& info) {
    return info.param == Route::Direct ? "Direct" : "Service";
}

#define KRM5830_BOTH_ROUTES(Suite) \
    INSTANTIATE_TEST_SUITE_P(, Suite, ::testing::Values(Route::Direct, Route::Service), routeName)

}  // namespace krm5830::test
