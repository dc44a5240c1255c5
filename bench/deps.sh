#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the benchmark-only Debian packages: libmodbus (the peer figure)
# and gnuplot (the latency plot). Idempotent.
set -euo pipefail
exec bash "$(dirname "$0")/../scripts/deps.sh" libmodbus-dev gnuplot-nox
