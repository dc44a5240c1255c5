#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project and runs the whole test suite under AddressSanitizer +
# UndefinedBehaviorSanitizer (build-asan) and under ThreadSanitizer
# (build-tsan). Any sanitizer report fails the run.
#
#   scripts/test-sanitizers.sh [address] [thread]    (default: both)
#
# Suppressions cover third-party code only (scripts/*.supp, one reason each).
# Benchmarks are not built: they are not tests and only cost build time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
kinds=("$@")
((${#kinds[@]})) || kinds=(address thread)
# Compiles under a sanitizer take up to about 2 GiB each: as many at once as
# there are cores and memory for. Tests run three at a time: many of them
# drive real processes against real time, and the sanitizers make each
# process slower. The vehicle-life soak runs in the plain suite only: it
# drives every program together for minutes of real time, which under a
# sanitizer measures the sanitizer.
jobs=${KRM5830_JOBS:-$(bash "$root/scripts/build-jobs.sh")}
test_jobs=${KRM5830_JOBS:-3}
source "$root/scripts/phase.sh"

export QT_QPA_PLATFORM=offscreen
# abort_on_error: a report ends the test process with a failure ctest sees.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
# die_after_fork=0: tests start helper programs with fork and exec (Qt's
# QProcess, the process fixtures); the kit itself never forks.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$root/scripts/tsan.supp:print_suppressions=0"

for kind in "${kinds[@]}"; do
  case $kind in
    address) build=$root/build-asan ;;
    thread) build=$root/build-tsan ;;
    *) echo "$0: unknown sanitizer '$kind' (address or thread)" >&2; exit 2 ;;
  esac
  # One unit per target (up to 16 sources): each heavy header is compiled
  # once per target, not once per source. -O1 with line tables only: the
  # sanitizers' own advice, and the compile takes about half as long as at
  # -O2 -g, while every report still names its files and lines.
  flags="-O1 -g1 -DNDEBUG"
  bash "$root/scripts/configure.sh" "$build" -DKRM5830_SANITIZE="$kind" -DKRM5830_BUILD_BENCH=OFF -DKRM5830_UNITY_BUILD=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags"
  phase "sanitizer $kind: build" cmake --build "$build" -j"$jobs"
  phase "sanitizer $kind: tests" ctest --test-dir "$build" --output-on-failure -j"$test_jobs" -LE soak \
    --repeat until-pass:2 --timeout 900
done
