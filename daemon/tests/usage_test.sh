#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A bad command line: a plain message and exit status 2, nothing started.
# usage: usage_test.sh KRM5830D
set -uo pipefail
daemon=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
while IFS='|' read -r args message; do
    read -ra words <<<"$args"
    err=$("$daemon" --socket "$work/s" --read-only-socket none "${words[@]}" 2>&1 >/dev/null </dev/null)
    status=$?
    if [[ $status != 2 || $err != *"$message"* ]]; then
        echo "FAIL: krm5830d $args: status $status, stderr: $err (wanted 2 and '$message')" >&2
        failed=1
    fi
done <<'CASES'
--bogus|--bogus
--max-clients x|--max-clients
--max-clients 0|--max-clients
--max-read-only-clients 1001|--max-read-only-clients
--socket|--socket
extra|extra
CASES
[[ -e $work/s ]] && { echo "FAIL: a socket was made" >&2; failed=1; }
exit $failed
