#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target for SECONDS_EACH seconds, one after the other:
# fuzz/run-all.sh SECONDS_EACH. Prints each target's final figures; fails
# when any target finds something (its full log stays in the build directory).
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 SECONDS_EACH" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=${KRM5830_FUZZ_BUILD_DIR:-$here/../build-fuzz}
"$here/build.sh"

status=0
for seeds in "$here"/corpus/*/; do
  target=$(basename "$seeds")
  log=$build/fuzz-$target.log
  echo "== fuzz $target for $1 s"
  rc=0
  "$here/run.sh" "$target" "$1" >"$log" 2>&1 || rc=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|FUZZ_CHECK)' "$log" || true
  if ((rc != 0)); then
    echo "fuzz $target: FAILED (exit $rc), log: $log"
    status=1
  fi
done
exit $status
