// SPDX-License-Identifier: MIT
#include "faults.h"

namespace krm5830::sim {

// Replaces what was armed for this kind: arming 3 while 2 are left gives 3, not 5.
void Faults::arm(FaultKind kind, long count, long param) {
    armed_[static_cast<size_t>(kind)] = {count, param};
}

void Faults::clear() { armed_ = {}; }

// Each call spends the counts, so call it once per reply. Faults combine, and a dropped reply
// still uses up the others armed beside it.
FaultPlan Faults::take(bool isSetReply) {
    FaultPlan plan;
    auto use = [&](FaultKind kind) -> const Armed* {
        Armed& a = armed_[static_cast<size_t>(kind)];
        if (a.remaining <= 0) return nullptr;
        --a.remaining;
        return &a;
    };
    plan.drop = use(FaultKind::NoReply) != nullptr;
    plan.badCount = use(FaultKind::BadCount) != nullptr;
    plan.badCrc = use(FaultKind::BadCrc) != nullptr;
    plan.noise = use(FaultKind::Noise) != nullptr;
    plan.duplicate = use(FaultKind::Duplicate) != nullptr;
    if (const Armed* d = use(FaultKind::Delay)) plan.delayMs = d->param;
    // Other replies leave the armed acknowledgement unspent for the next set.
    if (isSetReply)
        if (const Armed* a = use(FaultKind::Ack)) plan.ack = static_cast<uint8_t>(a->param);
    return plan;
}

}  // namespace krm5830::sim
