#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every fuzz target for SECONDS_EACH seconds, as many at once as there
# are cores (each target is one process): fuzz/run-all.sh SECONDS_EACH.
# Prints each target's final figures; fails when any target finds something
# (its full log stays in the build directory).
set -euo pipefail

if (($# != 1)); then
  echo "usage: $0 SECONDS_EACH" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
build=${KRM5830_FUZZ_BUILD_DIR:-$here/../build-fuzz}
"$here/build.sh"
export KRM5830_FUZZ_BUILT=1

at_once=$(nproc)
targets=()
for seeds in "$here"/corpus/*/; do
  target=$(basename "$seeds")
  targets+=("$target")
  while (($(jobs -rp | wc -l) >= at_once)); do sleep 0.2; done
  rm -f "$build/fuzz-$target.rc"
  ("$here/run.sh" "$target" "$1" >"$build/fuzz-$target.log" 2>&1; echo $? >"$build/fuzz-$target.rc") &
done
wait

status=0
for target in "${targets[@]}"; do
  log=$build/fuzz-$target.log
  rc=$(cat "$build/fuzz-$target.rc" 2>/dev/null || echo 1)
  echo "== fuzz $target for $1 s"
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|FUZZ_CHECK)' "$log" || true
  if ((rc != 0)); then
    echo "fuzz $target: FAILED (exit $rc), log: $log"
    status=1
  fi
done
exit $status
