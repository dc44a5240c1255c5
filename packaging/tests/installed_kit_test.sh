#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the built tree into a temporary prefix and proves the installed kit
# stands on its own: the layout, the library's SONAME links, run paths that
# lead into the prefix and not back into the build tree, the pkg-config file,
# then both example builds, the example, krm5830ctl and the utility against
# the installed simulator.
# usage: installed_kit_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$(realpath "$1")
version=$2
here=$(dirname "$(realpath "$0")")
# shellcheck source=kit_checks.sh
. "$here/kit_checks.sh"
unset LD_LIBRARY_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR KRM5830_PORT

work=$(mktemp -d /tmp/krm5830-installed.XXXXXX)
trap 'kit_stop_simulator; rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || kit_fail "install: $(cat "$work/install.log")"

libdir_name=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
libdir=$prefix/${libdir_name:-lib}
share=$prefix/share
# Where Debian's python3 looks below a prefix other than /usr (/usr/local).
pythondir=lib/python$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')/dist-packages

expected=(
    include/krm5830.h
    include/krm5830_extensions.h
    "${libdir#"$prefix"/}/libKRM5830.so.$version"
    "${libdir#"$prefix"/}/pkgconfig/krm5830.pc"
    "${libdir#"$prefix"/}/cmake/KRM5830/KRM5830Config.cmake"
    "${libdir#"$prefix"/}/cmake/KRM5830/KRM5830ConfigVersion.cmake"
    "${libdir#"$prefix"/}/cmake/KRM5830/KRM5830Targets.cmake"
    bin/krm5830ctl
    bin/krm5830-mcu-sim
    share/bash-completion/completions/krm5830ctl
    share/krm5830/examples/60-krm5830.rules
    share/krm5830/examples/krm5830-smbios.conf
    share/krm5830/examples/krm5830-watch.service
    share/krm5830/examples/voltage-alarm/voltage_alarm.c
    share/krm5830/examples/voltage-alarm/Makefile
    share/krm5830/examples/voltage-alarm/CMakeLists.txt
    share/krm5830/examples/python/log_voltage_alarms.py
    "$pythondir/krm5830/__init__.py"
    "$pythondir/krm5830/py.typed"
)
if [[ "${KRM5830_EXPECT_UTILITY:-1}" == 1 ]]; then
    expected+=(
        bin/KRM5830_Utility
        share/applications/krm5830-utility.desktop
        share/icons/hicolor/scalable/apps/krm5830-utility.svg
        share/icons/hicolor/48x48/apps/krm5830-utility.png
    )
fi
# `cmake --install` to /usr/local puts the Python package on Debian's path.
/usr/bin/python3 -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "/usr/local/$pythondir" ||
    kit_fail "/usr/local/$pythondir is not on /usr/bin/python3's sys.path"
for path in "${expected[@]}"; do
    [[ -f "$prefix/$path" ]] || kit_fail "not installed: $path"
done

# krm5830-power reads /etc/krm5830/power.conf whatever the prefix: installed
# elsewhere, the file is an example to copy there, not a file it never reads.
if [[ -x $prefix/bin/krm5830-power ]]; then
    reads=$("$prefix/bin/krm5830-power" --help | sed -n 's/.*--config.*(default \(.*\))$/\1/p')
    [[ $reads == /etc/krm5830/power.conf ]] || kit_fail "krm5830-power --help names the configuration '$reads'"
    [[ -f $share/krm5830/examples/power.conf ]] || kit_fail "no example power.conf in $share/krm5830/examples"
    [[ -z $(find "$prefix" -path '*/etc/*' -name power.conf) ]] || kit_fail "a power.conf the program does not read is installed"
fi

# The link chain a linker and the loader expect.
[[ $(readlink "$libdir/libKRM5830.so") == libKRM5830.so.1 ]] || kit_fail "libKRM5830.so does not point at libKRM5830.so.1"
[[ $(readlink "$libdir/libKRM5830.so.1") == "libKRM5830.so.$version" ]] || kit_fail "libKRM5830.so.1 does not point at the library"
readelf -d "$libdir/libKRM5830.so.$version" | grep -q 'SONAME.*\[libKRM5830\.so\.1\]' || kit_fail "SONAME is not libKRM5830.so.1"

# Installed programs load the installed library, never the build tree's.
for program in "$prefix"/bin/*; do
    if readelf -d "$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        kit_fail "$program keeps a run path into the build tree"
    fi
    if readelf -d "$program" | grep -q 'NEEDED.*libKRM5830'; then
        loaded=$(ldd "$program" | sed -n 's/^\s*libKRM5830\.so\.1 => \(.*\) (0x.*/\1/p')
        [[ -n $loaded && $(realpath "$loaded") == "$(realpath "$libdir/libKRM5830.so.1")" ]] ||
            kit_fail "$program does not load the installed library: $(ldd "$program")"
    fi
done

export PKG_CONFIG_PATH=$libdir/pkgconfig
[[ $(pkg-config --modversion krm5830) == "$version" ]] || kit_fail "pkg-config --modversion krm5830"
[[ $(pkg-config --variable=prefix krm5830) == "$prefix" ]] || kit_fail "krm5830.pc does not carry the install prefix"

kit_check_installed "$prefix/bin" "$share/krm5830/examples" "$prefix" "$libdir" "$version" "$work"
echo "installed kit in $prefix: all checks passed"
