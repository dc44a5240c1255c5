/* SPDX-License-Identifier: MIT */
// The library's result codes and the link's state in words, for every
// program on the library: which way the link goes (a device, or krm5830d's
// full-access or read-only socket) decides what a failure means.
#pragma once

#include <string>

namespace krm5830ctl {

// Where the library goes at Connect.
struct Route {
    enum class Kind { Device, Service, ReadOnlyService };
    Kind kind = Kind::Device;
    std::string path;  // one path, or "/dev/ttyS4 or /dev/krm5830" for the defaults
};

// The route for `namedPort` (what --port named; empty: $KRM5830_PORT, else
// krm5830d's socket when it exists, else the default devices). A socket is
// the read-only one when anybody may write to it or its name ends in
// "-ro.sock": the full-access socket is never open to all.
Route routeOf(const std::string& namedPort);
Route routeOf(const std::string& path, bool isSocket, unsigned mode);

// "/dev/ttyS4", or "krm5830d's socket /run/krm5830/krm5830.sock".
std::string describeRoute(const Route& route);

// What a failed call of library function `function` means, as a phrase
// that follows "set gps: " (lower case). `isSet`: a setting, whose
// acknowledgement other than 1 is a refusal (a query's 0 is a reply of the
// wrong length). The link's own failures name the route.
std::string describeResult(int result, const char* function, bool isSet, const Route& route);

// The same without a function's name, for a line of its own (capitalised).
std::string resultSentence(int result, bool isSet, const Route& route);

// "No reply…" from "no reply…".
std::string capitalised(std::string text);

}  // namespace krm5830ctl
