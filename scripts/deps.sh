#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs every Debian package the build, the tests and the demo need, or,
# given package names, just those. Idempotent: skips apt-get when everything
# is already installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  googletest libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libcli11-dev nlohmann-json3-dev
  xvfb xauth file
  clang libclang-rt-14-dev
  qt6-charts-dev libqt6opengl6-dev
  systemd libsystemd-dev dbus
  libmosquitto-dev mosquitto mosquitto-clients openssl libssl-dev
  python3 python3-pytest python3-mypy python3-setuptools python3-venv python3-pip python3-wheel
  lintian abigail-tools
  dpkg-dev debhelper dh-python fakeroot blhc pandoc man-db
  ccache mold ninja-build
  nodejs cockpit-ws cockpit-bridge chromium chromium-driver python3-selenium
)
# npm builds the Cockpit page; Debian's npm unless a newer nodejs brings its own.
(($#)) || command -v npm >/dev/null || packages+=(npm)
(($#)) && packages=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "deps.sh: need root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
