#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Cockpit page's figures (docs/cockpit.md): builds the programs and the
# page in BUILD_DIR (default build), then runs bench/cockpit/page_figures.py.
# Arguments go to it (e.g. --runs 5 --alarms 50 --idle-seconds 5 for a quick look).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KRM5830_BENCH_BUILD:-$root/build}
[[ -f $build/CMakeCache.txt ]] || bash "$root/scripts/configure.sh" "$build"
cmake --build "$build" -j"$(bash "$root/scripts/build-jobs.sh")" --target krm5830ctl krm5830d krm5830-mcu-sim >/dev/null
KRM5830_SIM=$build/bin/krm5830-mcu-sim KRM5830_DAEMON=$build/bin/krm5830d KRM5830_CTL=$build/bin/krm5830ctl \
KRM5830_COCKPIT_SHARE=$build/share PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 "$root/bench/cockpit/page_figures.py" "$@"
