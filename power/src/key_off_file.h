/* SPDX-License-Identifier: MIT */
// The key-off kept across a restart of the service: a small file in its
// runtime directory (RUNTIME_DIRECTORY, else /run/krm5830-power), replaced
// atomically, valid for this boot only. Times are on the monotonic clock,
// which every process of one boot shares.
#pragma once

#include <optional>
#include <string>

#include "power_policy.h"

namespace krm5830power {

class KeyOffFile {
public:
    KeyOffFile();  // in the runtime directory

    const std::string& path() const { return path_; }

    // The key-off an earlier run kept in this boot; `note` says why a file
    // that exists does not count.
    std::optional<KeyOff> load(std::string& note) const;
    // Keeps `keyOff`, or removes the file when empty; the error, if any.
    std::optional<std::string> store(const std::optional<KeyOff>& keyOff) const;

private:
    std::string path_;
    std::string bootId_;
};

}  // namespace krm5830power
