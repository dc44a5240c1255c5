// SPDX-License-Identifier: MIT
// The library against services of two versions, played by a test socket:
// one that announces request ids and one from before them. Either way a
// call gets its own reply and never another's.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>

#include "frame_reader.h"
#include "krm5830.h"
#include "pty_peer.h"

using krm5830::test::Bytes;
using krm5830::test::frame;

namespace service_versions {

// One client at a time on a private socket; frames both ways.
class FakeService {
public:
    FakeService() {
        char dir[] = "/tmp/krm5830-versions-XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/s.sock";
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        if (bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_, 4) != 0)
            ADD_FAILURE() << "cannot listen on " << path_;
        setenv("KRM5830_PORT", path_.c_str(), 1);
    }
    ~FakeService() {
        if (client_ >= 0) close(client_);
        close(listen_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    // Accepts the library and greets it: the version notice when `ids`.
    void accept(bool ids) {
        client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(client_, 0);
        if (ids) send(frame(0x7E, 1, 4, {2}));
        send(frame(0x7E, 1, 1, {1}));
    }
    void send(const Bytes& bytes) { ASSERT_EQ(write(client_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // The next frame the library sends, decoded.
    Bytes nextFrame() {
        for (;;) {
            pollfd p{client_, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) return {};
            uint8_t byte = 0;
            if (read(client_, &byte, 1) != 1) return {};
            if (reader_.push(byte) != krm5830::kDecodeOk) continue;
            const auto& f = reader_.frame();
            Bytes out{f.group, f.kind, f.command};
            out.insert(out.end(), f.data, f.data + f.dataLen);
            return out;
        }
    }

private:
    std::string dir_, path_;
    int listen_ = -1, client_ = -1;
    krm5830::FrameReader reader_;
};

struct Versions : testing::Test {
    FakeService service;
    void TearDown() override { Disconnect(); }
    void connect(bool ids) {
        auto connected = std::async(std::launch::async, [] { return Connect(); });
        service.accept(ids);
        EXPECT_EQ(connected.get(), KRM5830_OK);
    }
};

// A service from before request ids gets today's plain frames and answers
// by key.
TEST_F(Versions, OlderServiceGetsPlainRequests) {
    connect(false);
    int version = -1;
    auto call = std::async(std::launch::async, [&] { return GetMCUVersion(&version); });
    EXPECT_EQ(service.nextFrame(), (Bytes{0, 2, 1}));
    service.send(frame(0, 2, 1, {0x21}));
    EXPECT_EQ(call.get(), KRM5830_OK);
    EXPECT_EQ(version, 0x21);
}

// A service that takes ids gets each request in an envelope with a new id;
// a reply with another id (another request's, or a plain one) is not taken.
TEST_F(Versions, ServiceWithIdsGetsEnvelopesAndOnlyTheRightIdAnswers) {
    connect(true);
    for (uint8_t value : {0x31, 0x32}) {
        int version = -1;
        auto call = std::async(std::launch::async, [&] { return GetMCUVersion(&version); });
        const Bytes request = service.nextFrame();
        ASSERT_EQ(request.size(), 8u);
        EXPECT_EQ(Bytes(request.begin(), request.begin() + 3), (Bytes{0x7E, 2, 1}));
        EXPECT_EQ(Bytes(request.begin() + 5, request.end()), (Bytes{0, 2, 1}));
        const uint8_t lo = request[3], hi = request[4];
        EXPECT_NE(lo | hi, 0);
        service.send(frame(0, 2, 1, {0x77}));                                  // plain: not for it
        service.send(frame(0x7E, 2, 2, {uint8_t(lo + 1), hi, 0, 2, 1, 0x77}));  // another id
        service.send(frame(0x7E, 2, 2, {lo, hi, 0, 2, 1, value}));
        EXPECT_EQ(call.get(), KRM5830_OK);
        EXPECT_EQ(version, value);
    }
}

}  // namespace service_versions
