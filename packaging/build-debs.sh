#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the kit's nine Debian packages the Debian way, with
# `dpkg-buildpackage -us -uc -b` on a clean copy of the source tree (debian/
# at its top): libkrm5830-1, libkrm5830-dev, krm5830-tools, krm5830-utility,
# krm5830-daemon, krm5830-power, krm5830-mqtt, python3-krm5830 and
# cockpit-krm5830. They land in BUILD_DIR/packages/ with the .changes,
# .buildinfo, the build log and the source package (dpkg-source -b of the
# same copy: .dsc and .tar.xz).
# usage: packaging/build-debs.sh [BUILD_DIR]      (default: build-deb)
# Then: packaging/check-debs.sh BUILD_DIR/packages
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in dpkg-buildpackage dh fakeroot; do
    command -v "$tool" >/dev/null || { echo "build-debs.sh: needs $tool (bash scripts/deps.sh installs it)" >&2; exit 1; }
done
build=$(realpath -m "${1:-build-deb}")
version=$(dpkg-parsechangelog -S Version)
src=$build/krm5830-${version%-*}
rm -rf "$build/packages" "$src"
mkdir -p "$build/packages" "$src"
# The tracked files and new ones not ignored, as they are in the working tree.
git ls-files -z --cached --others --exclude-standard |
    tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$src"

# The source package first, while the copy is clean.
(cd "$build" && dpkg-source -b "${src##*/}") >"$build/source.log" 2>&1 || {
    cat "$build/source.log" >&2
    echo "build-debs.sh: dpkg-source -b failed" >&2
    exit 1
}
mv "$build/krm5830_$version.dsc" "$build/krm5830_$version.tar.xz" "$build/source.log" "$build/packages/"

# debhelper gives the build its own HOME: keep ccache's settings and cache.
if command -v ccache >/dev/null; then
    CCACHE_DIR=$(ccache -k cache_dir)
    export CCACHE_DIR
    config=${CCACHE_CONFIGPATH:-${XDG_CONFIG_HOME:-$HOME/.config}/ccache/ccache.conf}
    [[ -f $config ]] && export CCACHE_CONFIGPATH=$config
fi
# npm (the Cockpit page's CSS and charts) keeps its cache too.
command -v npm >/dev/null && export npm_config_cache=${npm_config_cache:-$(npm config get cache)}
export DEB_BUILD_OPTIONS="parallel=${KRM5830_JOBS:-$(bash scripts/build-jobs.sh)} nocheck noautodbgsym ${DEB_BUILD_OPTIONS:-}"
(cd "$src" && dpkg-buildpackage -us -uc -b) >"$build/packages/build.log" 2>&1 || {
    tail -n 60 "$build/packages/build.log" >&2
    echo "build-debs.sh: dpkg-buildpackage failed; the whole log is $build/packages/build.log" >&2
    exit 1
}
arch=$(dpkg --print-architecture)
mv "$build"/*_"$version"_*.deb "$build/krm5830_${version}_$arch.changes" "$build/krm5830_${version}_$arch.buildinfo" "$build/packages/"
rm -rf "$src"
ls -1 "$build"/packages/*.deb
