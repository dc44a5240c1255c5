#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build and tests need, builds, and runs the whole test suite:
# the plain build, the Debian packages, then the same suite under the
# sanitizers when available, then every fuzz target. Prints how long each
# phase took at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase.sh
phase deps bash scripts/deps.sh
# One unit per target and line tables only: the same code as the demo's build,
# compiled in about two thirds of the time. The tree keeps these settings;
# for a debugger, configure a tree of your own.
phase build bash scripts/build.sh -DKRM5830_UNITY_BUILD=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
export QT_QPA_PLATFORM=offscreen
# Four at a time: most tests wait on real processes and real time (on 2 cores
# the suite keeps them about a fifth busy), and each bounds its waits generously.
# A test that fails is run once more and its failure stays in the log: on a
# loaded machine a few real-process tests have failed once and never again.
phase "plain tests" ctest --test-dir build --output-on-failure -j4 --repeat until-pass:2 --timeout 300
# The Debian packages, built as Debian builds them and checked
# (KRM5830_CHECK_PACKAGES=0 leaves them out).
if [[ "${KRM5830_CHECK_PACKAGES:-1}" == 1 ]]; then
  phase "packages" bash -c 'bash packaging/build-debs.sh build-deb && bash packaging/check-debs.sh build-deb/packages'
fi
if [[ -x scripts/test-sanitizers.sh && "${KRM5830_SKIP_SANITIZERS:-0}" != 1 ]]; then
  bash scripts/test-sanitizers.sh
fi
if [[ -x fuzz/run-all.sh && "${KRM5830_SKIP_FUZZ:-0}" != 1 ]]; then
  phase "fuzz build" bash fuzz/build.sh
  phase "fuzz runs" bash fuzz/run-all.sh "${KRM5830_FUZZ_SECONDS:-15}"
fi
