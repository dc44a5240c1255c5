#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures one build tree: scripts/configure.sh BUILD_DIR [cmake options...]
# A new tree gets Ninja where it is installed (it schedules the whole tree's
# compiles at once and keeps a log of each step's time); an existing tree
# keeps the generator it was made with.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
generator=()
if [[ ! -f $build/CMakeCache.txt ]] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
