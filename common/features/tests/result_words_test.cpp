// SPDX-License-Identifier: MIT
// What a result code means depends on the way the link goes: a device, or
// krm5830d's full-access or read-only socket.
#include "result_words.h"

#include <gtest/gtest.h>
#include <krm5830.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace krm5830ctl {
namespace {

using Kind = Route::Kind;

// Checks the words chosen for a library result and the way a path is sorted into a kind of route.
// The first test runs each row of kCases through describeResult and resultSentence and looks for
// fragments that must or must not appear, so the wording around them is free to change. The other
// two tests check routeOf, first with a path, socket flag and mode given by hand, then with a
// socket file made on disk.
const Route kDevice{Kind::Device, "/dev/ttyS4"};
const Route kDefaults{Kind::Device, "/dev/ttyS4 or /dev/krm5830"};
const Route kFull{Kind::Service, "/run/krm5830/krm5830.sock"};
const Route kReadOnly{Kind::ReadOnlyService, "/run/krm5830/krm5830-ro.sock"};

// A row passes when the phrase holds each part of says and no part of never. With an empty never
// list only the presence of the wanted parts is checked.
struct Case {
    const char* name;
    int result;
    bool isSet;
    Route route;
    std::vector<std::string> says;
    std::vector<std::string> never;
};

// The same code needs different words by route and by isSet. Result 0 shows it best: a setting
// over the full-access socket was refused by the MCU, a setting over the read-only socket never
// got that far, and a query got a reply of the wrong length. The never lists keep the blame off
// the wrong part, such as krm5830d when a device is opened directly.
const Case kCases[] = {
    {"silent device", KRM5830_E_TIMEOUT, false, kDevice,
     {"no reply from the MCU within 1 s (GetX)", "is /dev/ttyS4 its port?"}, {"krm5830d"}},
    {"silent device, default ports", KRM5830_E_TIMEOUT, false, kDefaults,
     {"is it on /dev/ttyS4 or /dev/krm5830?"}, {}},
    {"silent MCU behind the service", KRM5830_E_TIMEOUT, true, kFull,
     {"no reply from the MCU within 1 s", "does not answer krm5830d", "/run/krm5830/krm5830.sock"}, {"its port?"}},
    {"service without its line", KRM5830_E_WRITE, true, kFull,
     {"krm5830d has no line to the MCU", "/run/krm5830/krm5830.sock", "nothing was sent"}, {"cannot write"}},
    {"device that cannot be written", KRM5830_E_WRITE, false, kDevice, {"cannot write to the MCU's port /dev/ttyS4"},
     {"krm5830d"}},
    {"service gone", KRM5830_E_PORT, false, kFull, {"no connection to krm5830d", "krm5830.sock"}, {"port"}},
    {"device closed", KRM5830_E_PORT, false, kDevice, {"the MCU's port /dev/ttyS4 is not open"}, {"krm5830d"}},
    {"MCU refusal on the device", 0, true, kDevice, {"refused by the MCU (GetX acknowledged 0, not 1)"},
     {"read-only"}},
    // The full-access socket passes settings on: a refusal there is the MCU's.
    {"MCU refusal through the full-access socket", 0, true, kFull, {"refused by the MCU (GetX acknowledged 0"},
     {"read-only", "takes no settings"}},
    {"read-only socket", 0, true, kReadOnly,
     {"krm5830d's read-only socket /run/krm5830/krm5830-ro.sock takes no settings", "nothing reached the MCU"},
     {"refused by the MCU"}},
    {"short reply to a query", 0, false, kReadOnly, {"the MCU's reply to GetX had the wrong length"}, {"refused"}},
    {"odd acknowledgement", 2, true, kDevice, {"acknowledged 2, not 1"}, {}},
    {"no receiver thread", KRM5830_E_THREAD, false, kDevice, {"cannot start its receiver thread"}, {}},
    {"argument out of range", KRM5830_E_RANGE, true, kFull, {"rejected the arguments (GetX) (result -6)", "nothing was sent"},
     {"krm5830d"}},
};

TEST(ResultWords, EachResultNamesTheCauseAndTheRoute) {
    for (const Case& c : kCases) {
        // Names the row in a failure message. The EXPECT checks do not end the loop, so one run
        // reports all the rows that fail.
        SCOPED_TRACE(c.name);
        // GetX is passed for settings and queries alike, so a difference between their wordings
        // can come only from isSet.
        const std::string phrase = describeResult(c.result, "GetX", c.isSet, c.route);
        for (const auto& part : c.says) EXPECT_NE(phrase.find(part), std::string::npos) << phrase;
        for (const auto& part : c.never) EXPECT_EQ(phrase.find(part), std::string::npos) << phrase;
        // Follows "set gps: " in krm5830ctl; a line of its own starts with a capital.
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(phrase.front()))) << phrase;
        const std::string sentence = resultSentence(c.result, c.isSet, c.route);
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(sentence.front()))) << sentence;
        EXPECT_EQ(sentence.find("GetX"), std::string::npos) << sentence;
    }
}

TEST(ResultWords, TheSocketsAreToldApartByWhoMayWrite) {
    // Name and mode both count: a path ending in -ro.sock is read-only even at 0660, and
    // other.sock is read-only because of its mode 0666, while 0600 and 0660 on other socket names
    // mean full access.
    struct RouteCase {
        const char* path;
        bool socket;
        unsigned mode;
        Kind kind;
    } const cases[] = {
        {"/dev/ttyS4", false, 0660, Kind::Device},
        {"/run/krm5830/krm5830.sock", true, 0660, Kind::Service},
        {"/tmp/x/full.sock", true, 0600, Kind::Service},
        {"/run/krm5830/krm5830-ro.sock", true, 0666, Kind::ReadOnlyService},
        {"/run/krm5830/krm5830-ro.sock", true, 0660, Kind::ReadOnlyService},  // --read-only-group
        {"/tmp/x/other.sock", true, 0666, Kind::ReadOnlyService},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Route route = routeOf(c.path, c.socket, c.mode);
        EXPECT_EQ(route.kind, c.kind);
        EXPECT_EQ(route.path, c.path);
    }
}

// A real socket and a missing path, looked at on disk.
TEST(ResultWords, TheNamedPortIsLookedAt) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char dir[] = "/tmp/result-words-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/s.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // string::copy adds no terminating null. The zeroed address and the limit of one byte less
    // than the array supply it.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // Binding creates the socket file. Nothing listens on it, so the expectations below must hold
    // without a connection.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::chmod(path.c_str(), 0660);
    EXPECT_EQ(routeOf(path).kind, Kind::Service);
    EXPECT_EQ(describeRoute(routeOf(path)), "krm5830d's socket " + path);
    ::chmod(path.c_str(), 0666);
    EXPECT_EQ(routeOf(path).kind, Kind::ReadOnlyService);
    // A path that is not there counts as a device.
    EXPECT_EQ(routeOf(std::string(dir) + "/missing").kind, Kind::Device);
    ::close(fd);
    // Closing a bound socket leaves its file behind; it goes with the directory here.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace krm5830ctl
