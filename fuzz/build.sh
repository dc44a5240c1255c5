#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures (once) and builds the clang/libFuzzer build: fuzz/build.sh [TARGET...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KRM5830_FUZZ_BUILD_DIR:-$root/build-fuzz}

if [[ ! -f $build/CMakeCache.txt ]]; then
  bash "$root/scripts/configure.sh" "$build" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKRM5830_BUILD_FUZZ=ON -DKRM5830_SANITIZE=address \
    -DKRM5830_BUILD_UTILITY=OFF -DKRM5830_BUILD_BENCH=OFF -DBUILD_TESTING=OFF
fi
targets=("$@")
((${#targets[@]})) || targets=(fuzz_all)
for t in "${targets[@]}"; do
  cmake --build "$build" -j"$(bash "$root/scripts/build-jobs.sh")" --target "$t"
done
