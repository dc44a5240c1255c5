#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the kit for /usr and makes its Debian packages with CPack:
# libkrm5830-1, libkrm5830-dev, krm5830-tools, krm5830-daemon, krm5830-power and
# (with the utility built) krm5830-utility. They land in BUILD_DIR/packages/.
# usage: packaging/build-debs.sh [BUILD_DIR]      (default: build-deb)
# Then: packaging/check-debs.sh BUILD_DIR/packages
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
for tool in file dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || { echo "build-debs.sh: needs $tool (Debian packages file, dpkg-dev)" >&2; exit 1; }
done
# Installing (and so cpack) builds only what is installed, not the tests.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target krm5830_installables
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
ls -1 "$build"/packages/*.deb
