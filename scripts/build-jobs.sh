#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints how many compiles to run at once: one per core, but no more than
# the available memory holds at about 2 GiB each, and at least one.
set -euo pipefail
cores=$(nproc)
available_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
by_memory=$((available_kib / (2 * 1024 * 1024)))
jobs=$((cores < by_memory ? cores : by_memory))
echo $((jobs > 0 ? jobs : 1))
