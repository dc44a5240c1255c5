#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs the fault-injection soak: tests/soak/run-soak.sh [soak options]
# Defaults: 100000 calls, every fault kind at 1 % of calls. The report goes to
# stdout and to $BUILD/soak-report.txt; the exit status is the soak's verdict.
# A full run takes over an hour: about 4 % of the calls wait out the 1000 ms
# reply time by design.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KRM5830_SOAK_BUILD_DIR:-$root/build-soak}

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKRM5830_BUILD_UTILITY=OFF -DKRM5830_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j2 --target krm5830_soak
exec "$build/bin/krm5830_soak" --report "$build/soak-report.txt" "$@"
