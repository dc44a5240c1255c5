/* SPDX-License-Identifier: MIT */
// One request line of `krm5830ctl session` to its reply, over an open link.
// Every failure becomes an error reply; nothing here throws for bad input.
#pragma once

#include <optional>
#include <string>

#include "codecs.h"

namespace krm5830ctl {

enum class Access { Full, ReadOnly };

// Input lines longer than this are refused without being parsed.
inline constexpr size_t kMaxRequestLine = 65536;

struct Outcome {
    Json reply;
    // The last result of the library calls made (1 when they succeeded or
    // the MCU answered); unset when no call was made.
    std::optional<int> libraryResult;
};

Outcome handleRequest(const std::string& line, Access access);

// The reply to a line that was longer than kMaxRequestLine.
Json overlongLineReply();

}  // namespace krm5830ctl
