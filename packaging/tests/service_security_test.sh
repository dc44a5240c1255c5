#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A service unit stays locked down: systemd's own review of the unit,
# offline, must rate its exposure at 2.5 or lower.
# usage: service_security_test.sh UNIT_FILE
set -euo pipefail
unit=$1
limit=2.5

command -v systemd-analyze >/dev/null || { echo "FAIL: systemd-analyze is missing (package systemd)" >&2; exit 1; }
[[ -f $unit ]] || { echo "FAIL: no unit file at $unit" >&2; exit 1; }

report=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1) || {
    echo "FAIL: systemd-analyze could not review $unit:" >&2
    echo "$report" >&2
    exit 1
}
score=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<<"$report")
[[ -n $score ]] || { echo "FAIL: no exposure level in the review:" >&2; echo "$report" >&2; exit 1; }
if awk -v s="$score" -v l="$limit" 'BEGIN { exit !(s > l) }'; then
    echo "FAIL: $unit is rated $score, above $limit; what is still open:" >&2
    grep '✗' <<<"$report" >&2 || true
    exit 1
fi
echo "$unit: exposure $score (limit $limit)"
