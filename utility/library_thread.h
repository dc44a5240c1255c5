/* SPDX-License-Identifier: MIT */
#pragma once

#include <functional>

namespace utility {

// Runs one library call on the utility's library thread and returns its
// result. Meanwhile the user-interface thread keeps handling its events
// (paint, input, timers), so a silent MCU costs it nothing: a call waits up
// to a second for its reply, but on that thread. Calls run one at a time in
// the order they were made; a call made while another waits (from a timer
// or a click handled meanwhile) returns after it.
int libraryCall(const std::function<int()>& call);

}  // namespace utility
