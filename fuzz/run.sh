#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one fuzz target: fuzz/run.sh TARGET SECONDS [libFuzzer options...]
# TARGET is decode, frame_reader, router, bios, hex_value or service_input; SECONDS 0 means no time
# limit (give -runs=N instead). New inputs go to $BUILD/corpus/TARGET, the
# seeds in fuzz/corpus/TARGET are only read; a finding is written to
# $BUILD/artifacts/TARGET/ and makes the script fail.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2

root=$(cd "$(dirname "$0")/.." && pwd)
build=${KRM5830_FUZZ_BUILD_DIR:-$root/build-fuzz}
seeds=$root/fuzz/corpus/$target
if [[ ! -d $seeds ]]; then
  echo "$0: unknown target '$target' (no $seeds)" >&2
  exit 2
fi

# run-all.sh builds every target first and then runs several at once.
[[ ${KRM5830_FUZZ_BUILT:-0} == 1 ]] || "$root/fuzz/build.sh" "fuzz_$target"

# The decoder never sees more than the reader collects; the BIOS target's
# filler reaches the area's end on its own, so short inputs suffice everywhere.
case $target in
  decode) max_len=1024 ;;
  *) max_len=4096 ;;
esac

mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
# Each BIOS call allocates a 64000-byte area; a short quarantine lets the
# allocator reuse it instead of faulting in fresh pages every time.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=8}
exec "$build/bin/fuzz_$target" "$build/corpus/$target" "$seeds" \
  -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" "$@"
