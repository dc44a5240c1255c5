/* SPDX-License-Identifier: MIT */
// A connected library with a scripted MCU on the far end of a pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include "krm5830.h"
#include "pty_peer.h"

namespace krm5830::test {

struct Linked : testing::Test {
    PtyPeer peer;
    void SetUp() override { ASSERT_EQ(Connect(), KRM5830_OK); }
    void TearDown() override { Disconnect(); }
};

}  // namespace krm5830::test
