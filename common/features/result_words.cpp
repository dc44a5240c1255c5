// SPDX-License-Identifier: MIT
#include "result_words.h"

#include <krm5830.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "port_candidates.h"

namespace krm5830ctl {

namespace {

// Puts the library's result codes into words that fit the way the link goes. routeOf first settles
// whether a path is a device, the full-access socket or the read-only one; words then separates
// success, refusals and replies of the wrong length from failures of the link, which linkFailure
// phrases by route. The public functions differ in whether they name the library function and
// capitalise the sentence.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string defaultDevices() {
    const auto ports = portdiag::defaultPortCandidates();
    std::string out;
    // linkFailure looks for this same " or " to tell several default devices from one port, so the
    // two must change together.
    for (const auto& port : ports) out += (out.empty() ? "" : " or ") + port;
    return out;
}

std::string serviceName(const Route& route) {
    return route.kind == Route::Kind::ReadOnlyService ? "krm5830d's read-only socket " + route.path
                                                      : "krm5830d's socket " + route.path;
}

// The link's failures: the same for queries and settings.
std::string linkFailure(int result, const std::string& call, const Route& route) {
    const bool device = route.kind == Route::Kind::Device;
    switch (result) {
    case KRM5830_E_TIMEOUT:
        // A list of defaults asks "is it on /dev/ttyS4 or /dev/krm5830?", a single path asks "is
        // /dev/ttyS4 its port?".
        if (device)
            return "no reply from the MCU within 1 s" + call + "; is the MCU running, and is " +
                   (route.path.find(" or ") != std::string::npos ? "it on " + route.path : route.path + " its port") +
                   "?";
        return "no reply from the MCU within 1 s" + call + ": the MCU does not answer krm5830d (" +
               serviceName(route) + ")";
    case KRM5830_E_WRITE:
        if (device) return "cannot write to the MCU's port " + route.path + call;
        return "krm5830d has no line to the MCU" + call + " (" + serviceName(route) + "); nothing was sent";
    case KRM5830_E_PORT:
        if (device) return "the MCU's port " + route.path + " is not open" + call;
        return "no connection to krm5830d" + call + " (" + serviceName(route) + "): it stopped, or was never reached";
    case KRM5830_E_THREAD:
        return "the library cannot start its receiver thread" + call;
    default:
        return "the library rejected the arguments" + call + " (result " + std::to_string(result) + "); nothing was sent";
    }
}

std::string words(int result, const std::string& function, bool isSet, const Route& route) {
    const std::string call = function.empty() ? "" : " (" + function + ")";
    if (result == KRM5830_OK) return "done" + call;
    // KRM5830_OK has returned above, so a result from 0 up is here an acknowledgement other than
    // 1. Negative results skip this and the next branch and reach linkFailure.
    if (result >= 0 && isSet) {
        if (route.kind == Route::Kind::ReadOnlyService)
            return "refused: " + serviceName(route) + " takes no settings" + call + "; nothing reached the MCU";
        if (function.empty()) return "refused by the MCU (acknowledged " + std::to_string(result) + ", not 1)";
        return "refused by the MCU (" + function + " acknowledged " + std::to_string(result) + ", not 1)";
    }
    if (result >= 0) {
        if (function.empty()) return "the MCU's reply had the wrong length";
        return "the MCU's reply to " + function + " had the wrong length";
    }
    return linkFailure(result, call, route);
}

}  // namespace

Route routeOf(const std::string& path, bool isSocket, unsigned mode) {
    if (!isSocket) return {Route::Kind::Device, path};
    // Mode 0666 has the write bit for others and counts as read-only service; mode 0660 does not,
    // unless the name ends in "-ro.sock".
    const bool readOnly = (mode & S_IWOTH) != 0 || endsWith(path, "-ro.sock");
    return {readOnly ? Route::Kind::ReadOnlyService : Route::Kind::Service, path};
}

Route routeOf(const std::string& namedPort) {
    std::string path = namedPort;
    if (path.empty()) {
        const char* named = std::getenv("KRM5830_PORT");
        // A variable that is set but empty counts as unset, so the search goes on to the socket
        // and the default devices.
        if (named != nullptr && *named != '\0') path = named;
    }
    struct stat st {};
    if (path.empty()) {
        // With no port named, the daemon's socket takes precedence over the devices as soon as its
        // name exists.
        if (::lstat(portdiag::kDaemonSocket, &st) != 0) return {Route::Kind::Device, defaultDevices()};
        path = portdiag::kDaemonSocket;
    }
    // A path that cannot be examined is taken for a device, so a later failure still names what
    // the user asked for.
    if (::stat(path.c_str(), &st) != 0) return {Route::Kind::Device, path};
    return routeOf(path, S_ISSOCK(st.st_mode), st.st_mode);
}

std::string describeRoute(const Route& route) {
    return route.kind == Route::Kind::Device ? route.path : serviceName(route);
}

std::string describeResult(int result, const char* function, bool isSet, const Route& route) {
    return words(result, function == nullptr ? "" : function, isSet, route);
}

std::string resultSentence(int result, bool isSet, const Route& route) {
    return capitalised(words(result, "", isSet, route));
}

std::string capitalised(std::string text) {
    // The cast matters because toupper is undefined for negative char values, which bytes of UTF-8
    // text can be.
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace krm5830ctl
