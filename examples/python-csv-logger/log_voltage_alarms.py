#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Logs the board's supply voltage and the MCU's alarms to CSV.

    log_voltage_alarms.py [--port PATH] [--interval SECONDS] [--output FILE]

One row per voltage reading (every --interval seconds) and one per alarm as
it arrives: time (ISO 8601, local, with offset), event, supply_voltage_v,
alarm_value, alarms. Runs until interrupted (Ctrl-C or SIGTERM).
"""

from __future__ import annotations

import argparse
import csv
import datetime
import queue
import signal
import sys
import time

import krm5830


def now() -> str:
    return datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")


def main() -> int:
    parser = argparse.ArgumentParser(description="Log supply voltage and MCU alarms to CSV.")
    parser.add_argument("--port", help="the MCU's serial device (default: the library's)")
    parser.add_argument("--interval", type=float, default=10.0, help="seconds between voltage readings")
    parser.add_argument("--output", type=argparse.FileType("w"), default=sys.stdout, help="CSV file (default: stdout)")
    args = parser.parse_args()
    if args.interval <= 0:
        parser.error("--interval must be above 0")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))

    writer = csv.writer(args.output)
    writer.writerow(["time", "event", "supply_voltage_v", "alarm_value", "alarms"])
    alarms: queue.SimpleQueue[krm5830.Alarm] = queue.SimpleQueue()
    try:
        with krm5830.connect(args.port) as mcu:
            # The handler runs on the library's thread; rows are written here only.
            mcu.on_alarm(alarms.put)
            next_reading = time.monotonic()
            while True:
                if time.monotonic() >= next_reading:
                    writer.writerow([now(), "voltage", f"{mcu.supply_voltage:.2f}", "", ""])
                    args.output.flush()
                    next_reading += args.interval
                try:
                    alarm = alarms.get(timeout=max(0.0, next_reading - time.monotonic()))
                except queue.Empty:
                    continue
                writer.writerow([alarm.received_at.isoformat(timespec="milliseconds"), "alarm", "",
                                 alarm.value, " ".join(alarm.names)])
                args.output.flush()
    except KeyboardInterrupt:
        return 0
    except krm5830.Error as e:
        print(f"log_voltage_alarms: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
