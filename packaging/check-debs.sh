#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the Debian packages that build-debs.sh made: which files each one
# carries, their dependencies (every one a real package), what Debian asks of
# every package (copyright, changelog, a manual page per program, dpkg's
# ldconfig trigger, the library's symbols file, byte-compiling the Python
# module at install), hardened binaries (blhc on the build log, lintian's
# hardening tags), lintian --pedantic with no errors and no warnings but those
# overridden in debian/*.lintian-overrides; then installs them with dpkg into
# a throwaway root and proves the kit works from there: the example built
# with pkg-config and with find_package, krm5830ctl, Python and the utility
# against the packaged simulator; `apt remove libkrm5830-1` takes the whole
# kit with it (apt's own simulation on the root's package state); removal
# and purge leave nothing behind.
# With --system (as root) it then installs them into this machine with
# apt-get, which fetches what they depend on, checks the kit from /usr the
# same way and removes them again with `apt-get remove libkrm5830-1`.
# usage: packaging/check-debs.sh PACKAGE_DIR [--system]
set -euo pipefail
[[ $# -ge 1 && -d "$1" ]] || { echo "usage: $0 PACKAGE_DIR [--system]" >&2; exit 2; }
dir=$(realpath "$1")
mode=${2:-}
here=$(dirname "$(realpath "$0")")
# shellcheck source=tests/kit_checks.sh
. "$here/tests/kit_checks.sh"
unset LD_LIBRARY_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR KRM5830_PORT

work=$(mktemp -d /tmp/krm5830-debs.XXXXXX)
installed_system=()
cleanup() {
    kit_stop_simulator
    ((${#installed_system[@]} == 0)) || dpkg --purge "${installed_system[@]}" >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

shopt -s nullglob
declare -A deb
packages=(libkrm5830-1 libkrm5830-dev krm5830-tools krm5830-utility krm5830-daemon krm5830-power krm5830-mqtt python3-krm5830
          cockpit-krm5830)
for name in "${packages[@]}"; do
    files=("$dir/${name}_"*.deb)
    ((${#files[@]} <= 1)) || kit_fail "more than one $name package in $dir"
    ((${#files[@]} == 1)) && deb[$name]=${files[0]}
done
for name in "${packages[@]}"; do
    [[ -n "${deb[$name]:-}" ]] || kit_fail "no $name package in $dir"
done
version=$(dpkg-deb -f "${deb[libkrm5830-1]}" Version)

# --- contents: each file in the package it belongs to --------------------
libdir=$(dpkg-deb -c "${deb[libkrm5830-1]}" | sed -n 's|.* \./\(usr/lib/.*\)/libKRM5830\.so\.1 -> .*|\1|p')
[[ -n $libdir ]] || kit_fail "libkrm5830-1 has no libKRM5830.so.1 link"
contents=(
    "libkrm5830-1 $libdir/libKRM5830.so.1"
    "libkrm5830-1 usr/share/krm5830/examples/60-krm5830.rules"
    "libkrm5830-1 usr/share/krm5830/examples/krm5830-smbios.conf"
    "libkrm5830-dev $libdir/libKRM5830.so"
    "libkrm5830-dev usr/include/krm5830.h"
    "libkrm5830-dev usr/include/krm5830_extensions.h"
    "libkrm5830-dev $libdir/pkgconfig/krm5830.pc"
    "libkrm5830-dev $libdir/cmake/KRM5830/KRM5830Config.cmake"
    "libkrm5830-dev usr/share/krm5830/examples/voltage-alarm/voltage_alarm.c"
    "krm5830-tools usr/bin/krm5830ctl"
    "krm5830-tools usr/bin/krm5830-mcu-sim"
    "krm5830-tools usr/share/bash-completion/completions/krm5830ctl"
    "krm5830-tools usr/share/krm5830/examples/krm5830-watch.service"
    "krm5830-tools usr/share/doc/krm5830-tools/README.md"
    "libkrm5830-1 usr/share/doc/libkrm5830-1/README.md"
    "libkrm5830-1 usr/share/doc/libkrm5830-1/docs/architecture.md"
    "libkrm5830-dev usr/share/man/man3/libKRM5830.3.gz"
    "krm5830-utility usr/bin/KRM5830_Utility"
    "krm5830-utility usr/share/applications/krm5830-utility.desktop"
    "krm5830-utility usr/share/icons/hicolor/scalable/apps/krm5830-utility.svg"
    "krm5830-daemon usr/sbin/krm5830d"
    "krm5830-daemon lib/systemd/system/krm5830d.service"
    "krm5830-daemon lib/systemd/system/krm5830d.socket"
    "krm5830-daemon lib/systemd/system/krm5830d-ro.socket"
    "krm5830-power usr/bin/krm5830-power"
    "krm5830-power lib/systemd/system/krm5830-power.service"
    "krm5830-power etc/krm5830/power.conf"
    "krm5830-mqtt usr/bin/krm5830-mqtt"
    "krm5830-mqtt lib/systemd/system/krm5830-mqtt.service"
    "python3-krm5830 usr/lib/python3/dist-packages/krm5830/__init__.py"
    "python3-krm5830 usr/lib/python3/dist-packages/krm5830/py.typed"
    "python3-krm5830 usr/lib/python3/dist-packages/krm5830-${version%-*}.dist-info/METADATA"
    "python3-krm5830 usr/share/krm5830/examples/python/log_voltage_alarms.py"
    "python3-krm5830 usr/share/doc/python3-krm5830/README.md"
    "cockpit-krm5830 usr/share/cockpit/krm5830/manifest.json"
    "cockpit-krm5830 usr/share/cockpit/krm5830/index.html"
    "cockpit-krm5830 usr/share/cockpit/krm5830/app.js"
    "cockpit-krm5830 usr/share/cockpit/krm5830/vendor/patternfly.min.css"
    "cockpit-krm5830 usr/share/cockpit/krm5830/vendor/uPlot.iife.min.js"
)
for name in "${!deb[@]}"; do dpkg-deb -c "${deb[$name]}" | awk '{print $6}' | sed 's|^\./||' >"$work/$name.files"; done
for entry in "${contents[@]}"; do
    read -r name path <<<"$entry"
    [[ -n "${deb[$name]:-}" ]] || continue
    grep -qx "$path" "$work/$name.files" || kit_fail "$name lacks /$path"
done
grep -q "libKRM5830\.so$" "$work/libkrm5830-1.files" && kit_fail "libkrm5830-1 carries the development link libKRM5830.so"

# --- what every package carries, whichever it is ---------------------------
for name in "${!deb[@]}"; do
    # A native package's changelog is changelog.gz.
    changelog=usr/share/doc/$name/changelog.gz
    for path in "usr/share/doc/$name/copyright" "$changelog"; do
        grep -qx "$path" "$work/$name.files" || kit_fail "$name lacks /$path"
    done
    dpkg-deb --fsys-tarfile "${deb[$name]}" | tar -xO "./$changelog" | zcat | head -n 1 |
        grep -q "($version)" || kit_fail "$name: the changelog's newest entry is not $version (debian/changelog)"
    while read -r program; do
        section=1
        [[ $program == usr/sbin/* ]] && section=8
        page="usr/share/man/man$section/${program##*/}.$section.gz"
        grep -qx "$page" "$work/$name.files" || kit_fail "$name has no manual page for /$program"
        text=$(dpkg-deb --fsys-tarfile "${deb[$name]}" | tar -xO "./$page" | zcat | MANWIDTH=80 man -l - 2>/dev/null) ||
            kit_fail "man cannot show $page"
        for heading in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
            grep -qx "$heading" <<<"$text" || kit_fail "$page has no $heading section"
        done
    done < <(grep -E '^usr/s?bin/.' "$work/$name.files" || true)
done
# Every unit says where its documentation is.
for name in "${!deb[@]}"; do
    while read -r unit; do
        dpkg-deb --fsys-tarfile "${deb[$name]}" | tar -xO "./$unit" | grep -q '^Documentation=man:' ||
            kit_fail "$name: /$unit has no Documentation="
    done < <(grep -E '\.(service|socket)$' "$work/$name.files" || true)
done

# --- dependencies -----------------------------------------------------------
depends_of() { dpkg-deb -f "${deb[$1]}" Depends | sed 's/, /\n/g'; }
expect_depends() {
    local name=$1 want
    shift
    [[ -n "${deb[$name]:-}" ]] || return 0
    for want in "$@"; do
        depends_of "$name" | grep -qE "^$want( |$)" || kit_fail "$name does not depend on $want: $(depends_of "$name" | paste -sd,)"
    done
}
own=" ${packages[*]} "
expect_depends libkrm5830-1 libc6 'libstdc\+\+6'
expect_depends libkrm5830-dev "libkrm5830-1 \(= $version\)"
expect_depends krm5830-tools "libkrm5830-1 \(= $version\)" libc6 'libstdc\+\+6'
expect_depends krm5830-utility "libkrm5830-1 \(= $version\)" libqt6widgets6 libqt6core6 libqt6charts6
expect_depends krm5830-daemon "libkrm5830-1 \(= $version\)" libsystemd0 libc6
dpkg-deb -I "${deb[krm5830-daemon]}" postinst | grep -q "deb-systemd-helper enable" ||
    kit_fail "krm5830-daemon does not enable its units when installed"
for name in "${!deb[@]}"; do
    for dependency in $(depends_of "$name" | sed 's/ *|.*//; s/ .*//'); do
        [[ $own == *" $dependency "* ]] && continue
        dpkg-query -W "$dependency" >/dev/null 2>&1 || apt-cache show "$dependency" >/dev/null 2>&1 ||
            kit_fail "$name depends on $dependency, which no package archive here knows"
    done
done
dpkg-deb -I "${deb[libkrm5830-1]}" shlibs | grep -qE "^libKRM5830 1 libkrm5830-1( |$)" ||
    kit_fail "libkrm5830-1 has no shlibs entry for libKRM5830.so.1"
# The 52 functions and the KRM5830_ extensions for bindings.
symbols=$(dpkg-deb -I "${deb[libkrm5830-1]}" symbols 2>/dev/null | grep '^ .*@Base ' | grep -vc '^ KRM5830_') || true
[[ $symbols == 52 ]] || kit_fail "libkrm5830-1's symbols file lists $symbols functions besides the extensions, not 52"
dpkg-deb -I "${deb[libkrm5830-1]}" triggers 2>/dev/null | grep -qx "activate-noawait ldconfig" ||
    kit_fail "libkrm5830-1 does not activate dpkg's ldconfig trigger"
for script in postinst postrm; do
    dpkg-deb -I "${deb[libkrm5830-1]}" "$script" >/dev/null 2>&1 && kit_fail "libkrm5830-1 has a $script (the ldconfig trigger does its work)"
done
expect_depends python3-krm5830 "libkrm5830-1 \(>= $version\)" "python3(:any)?"
dpkg-deb -I "${deb[python3-krm5830]}" postinst | grep -q "py3compile -p python3-krm5830" ||
    kit_fail "python3-krm5830 does not byte-compile its module at install"
grep -q '__pycache__\|\.pyc$' "$work/python3-krm5830.files" && kit_fail "python3-krm5830 ships byte code"
expect_depends cockpit-krm5830 cockpit-bridge "krm5830-tools \(>= $version\)"
[[ $(dpkg-deb -f "${deb[cockpit-krm5830]}" Architecture) == all ]] || kit_fail "cockpit-krm5830 is not Architecture: all"

# --- hardening and lintian ---------------------------------------------------
# blhc reads the build log: every compile and link line with the hardening
# flags, BIND_NOW included. make's progress lines ("[ 78%] Building CXX
# object ...") are left to it only as progress: in a parallel build the
# command they announce can stand many lines later, which blhc then takes for
# a build that hides its commands (every command is still checked).
log=$dir/build.log
[[ -f $log ]] || kit_fail "no build log at $log (build-debs.sh writes it)"
blhc --all --bindnow --ignore-line '\[ *[0-9]+%\] Building (C|CXX) object .*' "$log" >"$work/blhc.log" 2>&1 ||
    kit_fail "blhc: $(head -n 20 "$work/blhc.log")"
changes=("$dir"/*.changes)
((${#changes[@]} == 1)) || kit_fail "not one .changes file in $dir"
# Errors and warnings fail, and every hardening tag whatever its level; a tag
# that stays is overridden, with its reason, in debian/PACKAGE.lintian-overrides.
lintian --pedantic --display-level ">=pedantic" --fail-on error,warning --tag-display-limit 0 \
    "${changes[0]}" >"$work/lintian.log" 2>&1 || kit_fail "lintian: $(cat "$work/lintian.log")"
grep -E '^[EWIPX]: .*hardening-' "$work/lintian.log" && kit_fail "lintian's hardening tags: $(cat "$work/lintian.log")"
[[ -s $work/lintian.log ]] && { echo "lintian notes:"; cat "$work/lintian.log"; }
# The source package (debian/copyright, debian/control, the format) says
# nothing lintian objects to, not even a note.
dscs=("$dir"/*.dsc)
((${#dscs[@]} == 1)) || kit_fail "not one source package (.dsc) in $dir (build-debs.sh makes it)"
lintian --pedantic --display-level ">=pedantic" --tag-display-limit 0 "${dscs[0]}" >"$work/lintian-source.log" 2>&1 ||
    kit_fail "lintian on the source: $(cat "$work/lintian-source.log")"
# (lintian's own remark on running as root is no tag)
tags=$(grep -v '^running with root privileges' "$work/lintian-source.log" || true)
[[ -z $tags ]] || kit_fail "lintian on the source: $tags"

# --- a throwaway root -------------------------------------------------------
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The dependencies are this machine's, outside the root. Debian 12's
# py3compile and py3clean know no dpkg --root: stand-ins do their work in
# the root, so the byte code is made at install and must go at purge.
mkdir "$work/shims"
printf '#!/bin/sh\nexec /usr/bin/python3 -m compileall -q "$DPKG_ROOT/usr/lib/python3/dist-packages/krm5830"\n' >"$work/shims/py3compile"
printf '#!/bin/sh\nexec find "$DPKG_ROOT/usr/lib/python3/dist-packages/krm5830" -name __pycache__ -prune -exec rm -rf {} +\n' >"$work/shims/py3clean"
chmod +x "$work/shims/py3compile" "$work/shims/py3clean"
export PATH=$work/shims:$PATH
dpkg --root="$root" --force-depends --force-script-chrootless -i "${deb[@]}" >"$work/dpkg-root.log" 2>&1 ||
    kit_fail "dpkg -i into $root: $(cat "$work/dpkg-root.log")"
[[ -n $(find "$root/usr/lib/python3/dist-packages/krm5830" -name '*.pyc' -print -quit 2>/dev/null) ]] ||
    kit_fail "python3-krm5830 was not byte-compiled at install"
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/$libdir/pkgconfig
mkdir "$work/in-root"
kit_check_installed "$root/usr/bin" "$root/usr/share/krm5830/examples" "$root/usr" "$root/$libdir" "${version%-*}" "$work/in-root"
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
# The configuration krm5830-power reads by default is the one its package ships.
reads=$(LD_LIBRARY_PATH=$root/$libdir "$root/usr/bin/krm5830-power" --help | sed -n 's/.*--config.*(default \(.*\))$/\1/p')
[[ -n $reads ]] && grep -qx "${reads#/}" "$work/krm5830-power.files" ||
    kit_fail "krm5830-power reads '$reads' by default, which its package does not ship"
# The services' maintainer scripts as dpkg runs them on a machine with
# systemd: in a mount namespace of their own that has /run/systemd/system,
# with deb-systemd-helper, deb-systemd-invoke and systemctl that note what
# they are told (the helper as on a fresh machine: no unit installed before,
# so none was disabled).
mkdir "$work/systemd-tools"
for tool in deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n[ "$1" != debian-installed ]\n' \
        "$tool" "$work/systemd-tools.log" >"$work/systemd-tools/$tool"
    chmod +x "$work/systemd-tools/$tool"
done
script_says() {  # PACKAGE SCRIPT ARGUMENTS...
    local name=$1 script=$2
    shift 2
    rm -f "$work/systemd-tools.log"
    [[ -f $root/var/lib/dpkg/info/$name.$script ]] || kit_fail "$name has no $script"
    unshare -m sh -c 'mount -t tmpfs none /run && mkdir -p /run/systemd/system && exec "$@"' sh \
        env -u DPKG_ROOT PATH="$work/systemd-tools:$PATH" sh "$root/var/lib/dpkg/info/$name.$script" "$@" \
        >/dev/null 2>&1 || kit_fail "$name's $script $* failed"
    cat "$work/systemd-tools.log" 2>/dev/null || true
}
for name in krm5830-power krm5830-mqtt krm5830-daemon; do
    unit=$(grep -E '\.service$' "$work/$name.files" | xargs -n1 basename | head -n 1)
    # Removal stops the unit (the shutdown service would go on powering the
    # host off, the bridge taking commands); an upgrade leaves it to the
    # restart after it.
    said=$(script_says "$name" prerm remove)
    grep -qE "^deb-systemd-invoke stop( .*)? '?$unit'?( |$)" <<<"$said" ||
        kit_fail "$name's prerm does not stop $unit on removal: $said"
    said=$(script_says "$name" prerm upgrade "$version")
    [[ -z $said ]] || kit_fail "$name's prerm stops its units before an upgrade: $said"
    # A first install enables krm5830d only; starting asks deb-systemd-invoke,
    # which starts no disabled unit.
    said=$(script_says "$name" postinst configure)
    if [[ $name == krm5830-daemon ]]; then
        grep -q "^deb-systemd-helper enable '\?$unit" <<<"$said" || kit_fail "$name's postinst does not enable $unit: $said"
    else
        grep -q "^deb-systemd-helper enable" <<<"$said" && kit_fail "$name's postinst enables $unit on install: $said"
    fi
done
# Every relative link and picture of the installed documentation leads to
# an installed file (the README's docs/, the other parts' READMEs).
while read -r page; do
    while read -r target; do
        target=${target%%#*}
        [[ -e $(dirname "$page")/$target ]] || kit_fail "${page#"$root"} links to $target, which is not installed"
    done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](//; s/)$//' | grep -vE '^(#|[a-z]+:)' || true)
done < <(find "$root/usr/share/doc" -name '*.md')
# Cockpit finds the page where the package put it.
if command -v cockpit-bridge >/dev/null; then
    XDG_DATA_DIRS=$root/usr/share cockpit-bridge --packages 2>/dev/null | grep -q '^krm5830 ' ||
        kit_fail "cockpit-bridge --packages does not list the page installed by cockpit-krm5830"
fi
# `apt remove libkrm5830-1` removes the kit: apt's simulation on this
# machine's package state plus the root's.
cat /var/lib/dpkg/status "$root/var/lib/dpkg/status" >"$work/status"
apt-get -s -o Dir::State::status="$work/status" remove libkrm5830-1 >"$work/apt-remove.log" 2>&1 ||
    kit_fail "apt-get -s remove libkrm5830-1: $(cat "$work/apt-remove.log")"
for name in "${packages[@]}"; do
    grep -q "^Remv $name " "$work/apt-remove.log" || kit_fail "apt remove libkrm5830-1 leaves $name installed: $(cat "$work/apt-remove.log")"
done
dpkg --root="$root" --force-script-chrootless --remove "${!deb[@]}" >>"$work/dpkg-root.log" 2>&1 ||
    kit_fail "dpkg --remove in $root: $(cat "$work/dpkg-root.log")"
[[ -f $root/etc/krm5830/power.conf ]] || kit_fail "removing krm5830-power took its conffile /etc/krm5830/power.conf"
[[ -e $root/usr/bin/krm5830ctl || -e $root/usr/lib/python3/dist-packages/krm5830 ]] && kit_fail "dpkg --remove left the programs"
dpkg --root="$root" --force-script-chrootless --purge "${!deb[@]}" >>"$work/dpkg-root.log" 2>&1 ||
    kit_fail "dpkg --purge in $root: $(cat "$work/dpkg-root.log")"
PATH=${PATH#"$work/shims:"}
left=$(find "$root" -path "$root/var" -prune -o -not -type d -print | head -5)
[[ -z $left ]] || kit_fail "removal left files behind: $left"
echo "packages $version: contents, dependencies, hardening, lintian, install into, removal and purge from a throwaway root: passed"

[[ $mode == --system ]] || exit 0

# --- this machine -----------------------------------------------------------
[[ $(id -u) -eq 0 ]] || kit_fail "--system needs root"
for name in "${!deb[@]}"; do
    if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
        kit_fail "$name is installed already; remove it first"
    fi
done
installed_system=("${!deb[@]}")
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${deb[@]}" >"$work/apt.log" 2>&1 ||
    kit_fail "apt-get install: $(cat "$work/apt.log")"
[[ $(command -v krm5830ctl) == /usr/bin/krm5830ctl ]] || kit_fail "krm5830ctl is not on PATH from /usr/bin"
mkdir "$work/system"
kit_check_installed /usr/bin /usr/share/krm5830/examples /usr "/$libdir" "${version%-*}" "$work/system"
if command -v systemd-analyze >/dev/null; then
    systemd-analyze verify /usr/share/krm5830/examples/krm5830-watch.service ||
        kit_fail "systemd-analyze verify krm5830-watch.service"
fi
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q libkrm5830-1 >"$work/apt.log" 2>&1 ||
    kit_fail "apt-get remove libkrm5830-1: $(cat "$work/apt.log")"
for name in "${!deb[@]}"; do
    dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed" &&
        kit_fail "apt-get remove libkrm5830-1 left $name installed"
done
dpkg --purge "${installed_system[@]}" >/dev/null
installed_system=()
left=$(dpkg -l "${!deb[@]}" 2>/dev/null | grep '^[a-z][a-z] ' || true)
[[ -z $left ]] || kit_fail "purging left package records: $left"
echo "packages $version: installed into this machine, kit checked from /usr, removed: passed"
