#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds the kit into build/ (libraries in build/lib, programs in build/bin).
#   scripts/build.sh [--target NAME]... [cmake options...]
# With --target only those targets (and what they need) are built.
set -euo pipefail
cd "$(dirname "$0")/.."
options=() targets=()
while (($#)); do
  case $1 in
    --target) targets+=(--target "$2"); shift 2 ;;
    *) options+=("$1"); shift ;;
  esac
done
bash scripts/configure.sh build "${options[@]}"
cmake --build build -j"$(bash scripts/build-jobs.sh)" "${targets[@]}"
