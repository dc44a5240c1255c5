# SPDX-License-Identifier: MIT
"""A demonstration: ``python -m krm5830 status [--port PATH]`` prints what
``krm5830ctl status`` prints. krm5830ctl is the command-line tool."""

from __future__ import annotations

import argparse
import sys

from . import connect
from ._status import status_lines
from .errors import Error, NoReply, PortError


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m krm5830", description=__doc__)
    parser.add_argument("command", choices=["status"], help="show every reading and setting of the board")
    parser.add_argument("--port", help="the MCU's serial device or krm5830d's socket (default: $KRM5830_PORT, "
                        "else /run/krm5830/krm5830.sock, /dev/ttyS4, /dev/krm5830)")
    args = parser.parse_args(argv)
    problems: list[str] = []
    try:
        with connect(args.port) as mcu:
            for line in status_lines(mcu, problems):
                print(line, flush=True)
    except Error as e:
        print(f"krm5830: {e}", file=sys.stderr)
        return 3 if isinstance(e, PortError) else 4 if isinstance(e, NoReply) else 1
    for problem in problems:
        print(f"krm5830: {problem}", file=sys.stderr)
    return 5 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
