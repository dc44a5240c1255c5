/* SPDX-License-Identifier: MIT */
#pragma once

#include <QString>

namespace utility {

// Why a library call did not succeed, in words a technician can act on.
// A refusal through a Unix socket is the krm5830d service's read-only
// socket at work more often than the MCU's doing, so it says so.
QString failureReason(int result);

// "<failure text> — <reason>", the report of a refused or failed Set.
QString failureReport(const QString& failure, int result);

}  // namespace utility
