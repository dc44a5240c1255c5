#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds the kit into build/ (libraries in build/lib, programs in build/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j"$(nproc)"
