#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A fleet on one machine: K simulated boards (simulator + krm5830-mqtt each)
# against one local Mosquitto broker and one subscriber on every board's alarm
# topic. Each board raises RATE alarms a second for SECONDS; the subscriber
# stamps each message on receipt. Latency is receipt minus the alarm's time
# stamp, which the bridge takes when the library hands it the alarm (the
# simulator's write is a pseudo-terminal hop earlier). Results:
# bench/results/fleet.csv and a table on standard output.
#   bench/fleet.sh [K ...]      (default 1 10 50; BUILD, RATE, SECONDS_PER_RUN from the environment)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$root/build}
rate=${RATE:-20}
seconds=${SECONDS_PER_RUN:-5}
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
    "$build/bin/krm5830-mcu-sim" --static --control "$run/sim$i.sock" --link "$run/line$i" >/dev/null 2>&1 &
    pids+=($!); fleet+=($!)
  done
  for ((i = 0; i < k; i++)); do
    while [[ ! -S $run/sim$i.sock || ! -e $run/line$i ]]; do sleep 0.05; done
    "$build/bin/krm5830-mqtt" --config /dev/null --port "$run/line$i" --broker "mqtt://127.0.0.1:$port" \
      --device-id "bus$i" --state-dir "$run/state$i" 2>>"$run/bridges.log" &
    pids+=($!); fleet+=($!)
  done
  mosquitto_sub -p "$port" -h 127.0.0.1 -q 1 -t 'krm5830/+/alarm' -F '%U %p' >"$run/received" &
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

  python3 - "$run" "$k" "$seconds" "$status_bytes" >>"$results/fleet.csv" <<'PY'
import datetime, json, sys
run, k, seconds, status_bytes = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
lat = []
for line in open(f"{run}/received"):
    stamp, payload = line.split(" ", 1)
    raised = datetime.datetime.fromisoformat(json.loads(payload)["time"]).timestamp()
    lat.append((float(stamp) - raised) * 1000)
lat.sort()
sent = int(open(f"{run}/sent").read())
pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] if lat else float("nan")
print(f"{k},{sent},{len(lat)},{len(lat) / seconds:.0f},{pick(0.5):.1f},{pick(0.99):.1f},{pick(1.0):.1f},{status_bytes}")
PY
  tail -1 "$results/fleet.csv"
done
column -s, -t "$results/fleet.csv"
