#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build and tests need, builds, and runs the whole test suite:
# the plain build, then the same suite under the sanitizers when available.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2 --timeout 300
if [[ "${KRM5830_SKIP_PACKAGES:-0}" != 1 ]]; then
  bash packaging/build-debs.sh build-deb && bash packaging/check-debs.sh build-deb/packages
fi
if [[ -x scripts/test-sanitizers.sh && "${KRM5830_SKIP_SANITIZERS:-0}" != 1 ]]; then
  bash scripts/test-sanitizers.sh
fi
if [[ -x fuzz/run-all.sh && "${KRM5830_SKIP_FUZZ:-0}" != 1 ]]; then
  bash fuzz/run-all.sh "${KRM5830_FUZZ_SECONDS:-15}"
fi
