#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Renders every page of the utility (under xvfb-run, or offscreen), connected to the MCU simulator
# with fixed values, into docs/screenshots/*.png.
#   utility/screenshots.sh [BUILD_DIR [OUTPUT_DIR]]
#   (defaults: build, docs/screenshots)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
output=${2:-$root/docs/screenshots}

cmake -S "$root" -B "$build" -DKRM5830_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target krm5830-mcu-sim krm5830_utility_render_pages >/dev/null

tmp=$(mktemp -d)
sim_pid=
cleanup() {
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# A board mounted a little tilted (X 0.3 g, Y -0.2 g besides gravity on Z),
# so the Monitor's three G-sensor lines lie apart instead of on one another.
printf '%s\n' 'set gsensor 50 0x4D' 'set gsensor 51 0x00' 'set gsensor 52 0xCD' 'set gsensor 53 0xFF' |
    "$build/bin/krm5830-mcu-sim" --static --stdin --link "$tmp/port" >"$tmp/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q '^PORT ' "$tmp/sim.out" && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$tmp/sim.out" >&2; echo "screenshots.sh: simulator did not start" >&2; exit 1; }
    sleep 0.1
done
grep -q '^PORT ' "$tmp/sim.out" || { echo "screenshots.sh: simulator did not report its line" >&2; exit 1; }
for _ in $(seq 100); do
    [[ $(grep -c '^OK' "$tmp/sim.out") -ge 4 ]] && break
    sleep 0.1
done
[[ $(grep -c '^OK' "$tmp/sim.out") -ge 4 ]] || { cat "$tmp/sim.out" >&2; echo "screenshots.sh: simulator did not take the tilt" >&2; exit 1; }

# A real X display (xvfb-run) when there is one, so the window has a
# screen larger than the form; offscreen otherwise.
platform=offscreen
[[ -n ${DISPLAY:-} ]] && platform=xcb

# A fixed SMBIOS table, so the BIOS version box shows a value on any host.
table="$tmp/smbios"
printf '\x00\x18\x00\x00\x01\x02' >"$table"
head -c 18 /dev/zero >>"$table"
printf 'Vendor\x00R1.10\x00\x00' >>"$table"

KRM5830_PORT="$tmp/port" KRM5830_SMBIOS_TABLE="$table" QT_QPA_PLATFORM=$platform \
    "$build/bin/krm5830_utility_render_pages" "$output"
# A 1024 x 600 in-vehicle display with 120 DPI fonts: the form scrolls.
KRM5830_PORT="$tmp/port" KRM5830_SMBIOS_TABLE="$table" QT_QPA_PLATFORM=$platform QT_FONT_DPI=120 \
    "$build/bin/krm5830_utility_render_pages" "$output" 1024x600 8-small-screen-120dpi.png
