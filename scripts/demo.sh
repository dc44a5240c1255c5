#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the programs the demo runs (no tests), starts the simulated MCU on a
# pseudo-terminal, the shared MCU service (krm5830d) on it, and the utility
# connected through the service.
# Without a display it shows the board's status with the command-line tool
# instead and says how to see the window. `krm5830ctl watch` can run beside.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh --target krm5830-mcu-sim --target krm5830d --target krm5830ctl \
  --target KRM5830_Utility

work=$(mktemp -d /tmp/krm5830-demo.XXXXXX)
port="$work/port"
control="$work/control"
socket="$work/krm5830.sock"
build/bin/krm5830-mcu-sim --link "$port" --control "$control" >"$work/sim.log" 2>&1 &
sim=$!
service=
trap 'kill $service "$sim" 2>/dev/null; wait $service "$sim" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [[ -e "$port" ]] && break; sleep 0.05; done
[[ -e "$port" ]] || { echo "demo: the simulator did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
build/bin/krm5830d --port "$port" --socket "$socket" --read-only-socket "$work/krm5830-ro.sock" \
  2>"$work/krm5830d.log" &
service=$!
for _ in $(seq 100); do grep -q "MCU line up" "$work/krm5830d.log" 2>/dev/null && break; sleep 0.05; done
grep -q "MCU line up" "$work/krm5830d.log" || { echo "demo: krm5830d did not start:" >&2; cat "$work/krm5830d.log" >&2; exit 1; }
export KRM5830_PORT="$socket"
echo "Simulated MCU on $(readlink "$port") (control socket $control)"
echo "Shared MCU service on $socket; in another shell, beside the utility:"
echo "  KRM5830_PORT=$socket $PWD/build/bin/krm5830ctl watch"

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
