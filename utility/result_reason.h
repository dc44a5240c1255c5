/* SPDX-License-Identifier: MIT */
#pragma once

#include <QString>

namespace utility {

// Why a library call did not succeed, in words a technician can act on
// (the same words as krm5830ctl's), naming the port or krm5830d's socket
// the utility goes through. A sentence: it starts with a capital.
QString failureReason(int result, bool isSet = true);

// "<failure text> — <reason>", the report of a refused or failed Set.
QString failureReport(const QString& failure, int result);

}  // namespace utility
