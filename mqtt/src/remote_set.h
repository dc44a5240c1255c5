/* SPDX-License-Identifier: MIT */
// A set command that arrived as an MQTT message: the feature from the topic,
// the values from the payload, the outcome as the JSON of the result topic.
#pragma once

#include <string>

#include "codecs.h"

namespace krm5830mqtt {

using Json = krm5830ctl::Json;

// Runs `set <feature> <payload>` as krm5830ctl would: the payload is plain
// text ("on", "wwan2=2 wwan1=1"), a JSON string, number or boolean, or a JSON
// object of fields ({"enabled": true, "timeout_s": 30}; field names or their
// JSON keys). Nothing reaches the MCU unless the whole command is valid.
// Needs an open library session.
// Returns {"ok": bool, "code": exit status of krm5830ctl, "error": text}.
Json runRemoteSet(const std::string& feature, const std::string& payload);

// The result of a command that was not run (`--read-only`).
Json refusedResult(const std::string& reason);

}  // namespace krm5830mqtt
