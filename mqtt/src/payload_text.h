/* SPDX-License-Identifier: MIT */
// Text that came from the broker, made safe to judge, log and put into JSON:
// anyone allowed to publish a command chooses its bytes.
#pragma once

#include <string>
#include <string_view>

#include "codecs.h"

namespace krm5830mqtt {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool isUtf8(std::string_view text);

// One log line's worth of `text`: control bytes, quotes, backslashes and
// bytes outside ASCII as escapes (\n, \x0a, \xff), at most `limit` bytes of
// the original followed by "... (N bytes)".
std::string escaped(std::string_view text, size_t limit = 200);
// The same between single quotes.
std::string quote(std::string_view text, size_t limit = 200);

// Compact JSON that cannot throw: a string that is not UTF-8 gets U+FFFD.
std::string jsonText(const krm5830ctl::Json& value);

}  // namespace krm5830mqtt
