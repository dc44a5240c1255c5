#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every performance figure in one go: builds what it needs (Release, in
# build-bench), runs krm5830-bench, writes bench/results/latest.csv, draws
# docs/performance-latency.png and rewrites docs/performance.md.
# Arguments go to krm5830-bench (e.g. --rounds 10 --idle-seconds 2 for a quick look).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KRM5830_BENCH_BUILD:-$root/build-bench}
results=$root/bench/results

bash "$root/bench/deps.sh"

utility=OFF
targets=(krm5830-bench krm5830-mcu-sim krm5830d)
if dpkg-query -W -f='${Status}' qt6-base-dev 2>/dev/null | grep -q "install ok installed"; then
  utility=ON
  targets+=(KRM5830_Utility)
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DKRM5830_BUILD_BENCH=ON -DKRM5830_BUILD_UTILITY=$utility >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

load_before=$(cut -d' ' -f1 /proc/loadavg)
args=(--results "$results" --simulator "$build/bin/krm5830-mcu-sim" --daemon "$build/bin/krm5830d")
[[ $utility == ON ]] && args+=(--utility "$build/bin/KRM5830_Utility")
"$build/bin/krm5830-bench" "${args[@]}" "$@"

gnuplot -e "data='$results/latency-distribution.csv'; out='$root/docs/performance-latency.png'" \
  "$root/bench/latency.gp"

# docs/performance.md: the template with this run's table and machine.
# Under taskset, nproc counts the cores the run may use.
cores="$(nproc) cores"
[[ $(nproc) != "$(nproc --all)" ]] && cores="$(nproc) of $(nproc --all) cores (affinity $(taskset -pc $$ | sed 's/.*: //'))"
machine="$cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), Linux $(uname -r), load average $load_before at the start and $(cut -d' ' -f1 /proc/loadavg) at the end"
when=$(date -u +"%Y-%m-%d %H:%M UTC")
while IFS= read -r line; do
  case $line in
    @FIGURES@) cat "$results/latest.md" ;;
    *) line=${line//@DATE@/$when}; printf '%s\n' "${line//@MACHINE@/$machine}" ;;
  esac
done <"$root/bench/performance.md.in" >"$root/docs/performance.md"
echo "results: $results/latest.csv, docs/performance.md, docs/performance-latency.png"
