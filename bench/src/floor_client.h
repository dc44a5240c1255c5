/* SPDX-License-Identifier: MIT */
// The floor: the host side of a request/reply with nothing but system calls,
// blocking in poll() until the whole reply frame is in.
#pragma once

#include <string>

namespace bench {

class FloorClient {
public:
    explicit FloorClient(const std::string& port);  // throws when the port cannot be opened
    ~FloorClient();
    FloorClient(const FloorClient&) = delete;
    FloorClient& operator=(const FloorClient&) = delete;

    bool exchange();

private:
    int fd_ = -1;
};

}  // namespace bench
