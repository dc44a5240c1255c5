/* SPDX-License-Identifier: MIT */
// The library as a program on the board uses it: through libKRM5830.so's
// exports only.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

class Responder;

// Points the library at `port` and connects; throws when Connect fails.
void connectLibrary(const std::string& port);

bool exchangeVersion();
// One call of a rotating mix of queries and sets.
bool exchangeMixed();
// Reads 29 G-sensor registers.
bool exchangeGsensor();

// Alarm latency: from the responder writing an alarm frame to the entry of
// the registered callback.
class AlarmProbe {
public:
    explicit AlarmProbe(Responder& responder);
    ~AlarmProbe();
    // Latency in ns, or -1 when no callback came within a second.
    int64_t measure();

private:
    Responder& responder_;
    unsigned next_ = 0;
};

}  // namespace bench
