/* SPDX-License-Identifier: MIT */
// A small tmpfs of the test's own, to fill up and free again: a full disk
// without touching the machine's. Mounting needs root (or a user namespace
// that allows it); where it is not permitted, mounted() is false and why()
// says so, for the test to skip with.
#pragma once

#include <string>

#include "broker.h"

namespace krm5830mqtt::testing {

class SmallDisk {
public:
    SmallDisk();
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::string path(const std::string& name) const { return dir_.file(name); }

    // One file takes every free block; free() deletes it.
    void fill();
    void free();

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace krm5830mqtt::testing
