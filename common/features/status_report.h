/* SPDX-License-Identifier: MIT */
// Every feature read at once: the status screen, and the status document
// that krm5830ctl prints and krm5830-mqtt publishes.
#pragma once

#include <functional>

#include "codecs.h"
#include "exit_status.h"
#include "feature_table.h"

namespace krm5830ctl {

// Gets each feature in table order with its values, or null when the MCU
// answered that one badly.
using FeatureVisitor = std::function<void(const Feature& feature, const Values* values)>;

// Reads every feature. A feature the MCU answers badly is passed on without
// values and the others are still read; a silent MCU ends the read at once
// (CtlError). Returns the refusals as {json key: message}.
Json readEveryFeature(const FeatureVisitor& each);

// {"schema": 1, <json key>: reading or null, ..., "errors": {...} when any}.
// `errors` receives the refusals as readEveryFeature returns them.
Json statusDocument(Json& errors);

}  // namespace krm5830ctl
