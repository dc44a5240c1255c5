#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the kit, starts the simulated MCU on a pseudo-terminal and runs the
# utility connected to it. Without a display it shows the board's status
# with the command-line tool instead and says how to see the window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh

work=$(mktemp -d /tmp/krm5830-demo.XXXXXX)
port="$work/port"
control="$work/control"
build/bin/krm5830-mcu-sim --link "$port" --control "$control" >"$work/sim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -e "$port" ]] && break; sleep 0.05; done
[[ -e "$port" ]] || { echo "demo: the simulator did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
export KRM5830_PORT="$port"
echo "Simulated MCU on $(readlink "$port") (control socket $control)"

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/bin/KRM5830_Utility ]]; then
  build/bin/KRM5830_Utility
else
  if [[ -x build/bin/krm5830ctl ]]; then
    build/bin/krm5830ctl status
  fi
  echo
  echo "No display found. To see the utility's window on this machine, run:"
  echo "  xvfb-run -a bash scripts/demo.sh     (a virtual display; take screenshots with utility/screenshots.sh)"
  echo "or run this script from a desktop session."
fi
