#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A fleet on one machine: K simulated boards (simulator + krm5830-mqtt each)
# against one local Mosquitto broker and one subscriber on every board's alarm
# topic. Each board raises RATE alarms a second for SECONDS; the subscriber
# stamps each message on receipt. Latency is receipt minus the alarm's time
# stamp, which the bridge takes when the library hands it the alarm (the
# simulator's write is a pseudo-terminal hop earlier). The simulators send at
# the UART's pace (BAUD, 115 200) and every bridge reads the full status every
# STATUS_INTERVAL seconds (1), so alarms meet the MCU reads they must not
# wait for. CPUS (e.g. 0-3) pins the whole run to those cores (taskset), away
# from whatever else the machine runs. Results: bench/results/fleet.csv, a
# table on standard output, and with gnuplot docs/fleet-latency.png (the
# latency distribution of each K, from bench/results/fleet-k<K>.dat).
#   bench/fleet.sh [K ...]      (default 1 10 50; BUILD, RATE, SECONDS_PER_RUN,
#                                BAUD, STATUS_INTERVAL, CPUS, NODELAY, BEFORE from the environment)
set -euo pipefail
if [[ -n ${CPUS:-} && -z ${FLEET_PINNED:-} ]]; then
  FLEET_PINNED=1 exec taskset -c "$CPUS" "$0" "$@"
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$root/build}
rate=${RATE:-20}
seconds=${SECONDS_PER_RUN:-5}
baud=${BAUD:-115200}
status_interval=${STATUS_INTERVAL:-1}
counts=("$@")
[[ ${#counts[@]} -eq 0 ]] && counts=(1 10 50)
results=$root/bench/results
mkdir -p "$results"
for program in krm5830-mcu-sim krm5830-mqtt; do
  [[ -x $build/bin/$program ]] || { echo "fleet.sh: build $program first (in $build)" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  echo "listener $port 127.0.0.1"
  echo "allow_anonymous true"
  [[ $(id -u) -eq 0 ]] && echo "user root"
  echo "max_queued_messages 100000"
  # Without it a burst of alarms to one subscriber waits, after the first
  # message, for the subscriber's delayed TCP acknowledgement (40 ms): the
  # setting docs/fleet.md asks of a fleet's broker. NODELAY=0 leaves it out.
  if [[ ${NODELAY:-1} == 1 ]]; then echo "set_tcp_nodelay true"; fi
} >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" &
pids+=($!)
sleep 0.5

echo "K,alarms_sent,alarms_received,messages_per_s,p50_ms,p99_ms,max_ms,retained_status_bytes" >"$results/fleet.csv"
for k in "${counts[@]}"; do
  run=$work/k$k
  mkdir -p "$run"
  fleet=()
  for ((i = 0; i < k; i++)); do
    "$build/bin/krm5830-mcu-sim" --static --pace-baud "$baud" --control "$run/sim$i.sock" --link "$run/line$i" >/dev/null 2>&1 &
    pids+=($!); fleet+=($!)
  done
  for ((i = 0; i < k; i++)); do
    while [[ ! -S $run/sim$i.sock || ! -e $run/line$i ]]; do sleep 0.05; done
    "$build/bin/krm5830-mqtt" --config /dev/null --port "$run/line$i" --broker "mqtt://127.0.0.1:$port" \
      --device-id "bus$i" --state-dir "$run/state$i" --status-interval "$status_interval" 2>>"$run/bridges.log" &
    pids+=($!); fleet+=($!)
  done
  nodelay=()
  if [[ ${NODELAY:-1} == 1 ]]; then nodelay=(--nodelay); fi  # the back end's side of the same
  mosquitto_sub "${nodelay[@]}" -p "$port" -h 127.0.0.1 -q 1 -t 'krm5830/+/alarm' -F '%U %p' >"$run/received" &
  sub=$!
  pids+=($sub)
  # Every bridge online before the alarms start.
  timeout 60 mosquitto_sub -p "$port" -h 127.0.0.1 -t 'krm5830/+/availability' -C "$k" >/dev/null
  status_bytes=$(timeout 10 mosquitto_sub -p "$port" -h 127.0.0.1 -t 'krm5830/bus0/status' -C 1 | wc -c)

  python3 - "$run" "$k" "$rate" "$seconds" <<'PY'
import socket, sys, time
run, k, rate, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
socks = []
for i in range(k):
    s = socket.socket(socket.AF_UNIX)
    s.connect(f"{run}/sim{i}.sock")
    socks.append(s)
sent, start = 0, time.monotonic()
while time.monotonic() - start < seconds:
    for s in socks:
        s.sendall(b"alarm 1\n")
        s.recv(64)
        sent += 1
    time.sleep(max(0.0, start + sent / k / rate - time.monotonic()))
open(f"{run}/sent", "w").write(str(sent))
PY
  sleep 2  # the last ones through the broker
  kill "$sub" 2>/dev/null || true
  for pid in "${fleet[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${fleet[@]}" "$sub" 2>/dev/null || true

  python3 - "$run" "$k" "$seconds" "$status_bytes" "$results/fleet-k$k.dat" >>"$results/fleet.csv" <<'PY'
import datetime, json, sys
run, k, seconds, status_bytes, dist = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
lat = []
for line in open(f"{run}/received"):
    stamp, payload = line.split(" ", 1)
    raised = datetime.datetime.fromisoformat(json.loads(payload)["time"]).timestamp()
    lat.append((float(stamp) - raised) * 1000)
lat.sort()
sent = int(open(f"{run}/sent").read())
pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] if lat else float("nan")
# Latency (ms), the fraction of alarms received within it and the fraction
# that took it or longer (the tail): at most about 1 000 points, every one of
# the slowest 200.
step, n = max(1, len(lat) // 1000), len(lat)
with open(dist, "w") as out:
    out.writelines(f"{v:.3f} {(i + 1) / n:.6f} {(n - i) / n:.6f}\n" for i, v in enumerate(lat) if i % step == 0 or i >= n - 200)
print(f"{k},{sent},{len(lat)},{len(lat) / seconds:.0f},{pick(0.5):.1f},{pick(0.99):.1f},{pick(1.0):.1f},{status_bytes}")
PY
  tail -1 "$results/fleet.csv"
done
column -s, -t "$results/fleet.csv"
# BEFORE: a directory with the fleet-k<K>.dat of an earlier run, drawn dashed beside.
if command -v gnuplot >/dev/null; then
  plots=() before=()
  for k in "${counts[@]}"; do
    plots+=("$results/fleet-k$k.dat")
    [[ -n ${BEFORE:-} && -f $BEFORE/fleet-k$k.dat ]] && before+=("$BEFORE/fleet-k$k.dat")
  done
  gnuplot -e "files='${plots[*]}'; before='${before[*]}'; out='$root/docs/fleet-latency.png'" "$root/bench/fleet.gp"
  echo "plot: docs/fleet-latency.png"
else
  echo "fleet.sh: no gnuplot (bench/deps.sh installs it): no plot" >&2
fi
