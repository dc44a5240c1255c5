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
//
// Once the link is lost (see linkGate below) a call fails at once with
// KRM5830_E_PORT, queued ones included: nothing more goes to the line until
// the link is up again.
int libraryCall(const std::function<int()>& call);

// A call that runs whatever the link's state, and whose result says nothing
// of it: Connect and the first question on a new link.
int probeCall(const std::function<int()>& call);

// The link as the library thread sees it, result by result as the calls
// return (not when the user-interface thread, perhaps waiting inside a later
// call, gets round to them). Lost means a hang-up the library saw (the port
// cannot be written, or is no longer open), or kUnansweredForLoss calls in a
// row without a reply; a single missing reply is the device's business.
namespace linkGate {

inline constexpr int kUnansweredForLoss = 3;

// The link is up: calls go out, and their results are watched.
void open();
// No link: calls fail at once until open().
void shut();
bool isShut();
// The last loss was a silent MCU (calls unanswered), not a hang-up.
bool lostToSilence();
// Called on the user-interface thread, soon after the library thread saw the
// link lost; an empty function removes it.
void onLost(std::function<void()> handler);

}  // namespace linkGate

}  // namespace utility
