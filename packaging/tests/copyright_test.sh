#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# debian/copyright names every third-party library compiled into the shipped
# binaries, and no other: from the compiler's dependency files of each shipped
# target and of the static archives on its link line, the headers that come
# from Debian packages; a package that ships no shared library of its own
# (header-only, or a static archive on the link line) is compiled in and
# needs its "Compiled in: PACKAGE" line. Kernel interface headers
# (linux-libc-dev) are exempt: they only describe system calls.
# usage: copyright_test.sh BUILD_DIR COPYRIGHT_FILE
set -euo pipefail
build=$(realpath "$1")
copyright=$2
shipped=(KRM5830 krm5830ctl krm5830-mcu-sim KRM5830_Utility krm5830d krm5830-power krm5830-mqtt)
exempt=" linux-libc-dev "

fail() { echo "FAIL: $*" >&2; exit 1; }
target_dir() { find "$build" -type d -name "$1.dir" -path '*/CMakeFiles/*' | head -n 1; }

dirs=() archives=()
for target in "${shipped[@]}"; do
    dir=$(target_dir "$target")
    [[ -n $dir ]] || continue
    dirs+=("$dir")
    if [[ -f $build/build.ninja ]]; then
        link=$(ninja -C "$build" -t commands "$target" | tail -n 1)
    elif [[ -f $dir/link.txt ]]; then
        link=$(cat "$dir/link.txt")
    else
        continue
    fi
    for word in $link; do
        [[ $word == *.a ]] || continue
        if [[ $word == /* && $word != "$build"/* ]]; then
            archives+=("$word")
        else
            name=$(basename "$word" .a)
            inner=$(target_dir "${name#lib}")
            [[ -n $inner ]] && dirs+=("$inner")
        fi
    done
done
((${#dirs[@]} > 0)) || fail "no shipped target in $build"

# Header paths of each object: Ninja keeps them in its own log; the Makefile
# generator leaves the compiler's dependency files beside the objects.
dependencies() {
    if [[ -f $build/build.ninja ]]; then
        local prefixes=() dir
        for dir in "${dirs[@]}"; do prefixes+=("${dir#"$build"/}/"); done
        ninja -C "$build" -t deps | awk -v list="$(printf '%s\n' "${prefixes[@]}")" '
            BEGIN { n = split(list, p, "\n") }
            /^[^ ]/ { keep = 0; for (i = 1; i <= n; i++) if (p[i] != "" && index($0, p[i]) == 1) keep = 1; next }
            keep && NF { print $1 }'
    else
        local depfiles
        mapfile -t depfiles < <(find "${dirs[@]}" -name '*.o.d' | sort -u)
        ((${#depfiles[@]} > 0)) || return 0
        sed 's/\\$//; s/^[^:]*: //' "${depfiles[@]}" | tr ' ' '\n'
    fi
}
mapfile -t headers < <(dependencies | grep '^/' |
    grep -v "^$build/" | grep -v "^$(realpath "$(dirname "$0")/../..")/" | xargs -r realpath -e | sort -u)
((${#headers[@]} > 0)) || fail "no system headers in the dependency files"

# Each header's package, then the packages that are compiled in.
mapfile -t owners < <({ printf '%s\n' "${headers[@]}" "${archives[@]}" | xargs -r dpkg -S 2>/dev/null || true; } |
    sed 's/:.*//; s/, /\n/g' | sed 's/:.*//' | sort -u)
compiled_in=()
for package in "${owners[@]}"; do
    [[ $exempt == *" $package "* ]] && continue
    if dpkg -L "$package" | grep -qE '\.so(\.[0-9]+)*$'; then
        # A shared library the programs link: it ships its own copyright
        # file, unless a static archive of it is on the link line.
        linked_statically=0
        for archive in "${archives[@]}"; do
            dpkg -S "$archive" 2>/dev/null | grep -q "^$package[:,]" && linked_statically=1
        done
        ((linked_statically)) || continue
    fi
    compiled_in+=("$package")
done

listed=$(sed -n 's/^ *Compiled in: \([^ ,]*\).*/\1/p' "$copyright" | sort -u)
found=$(printf '%s\n' "${compiled_in[@]}" | sed '/^$/d' | sort -u)
[[ $listed == "$found" ]] || fail "debian/copyright lists as compiled in:
${listed:-(none)}
but the shipped binaries include code from:
${found:-(none)}"
for package in ${found}; do
    license=$(sed -n "s/^ *Compiled in: $package .*License: \([^,]*\),.*/\1/p" "$copyright")
    [[ -n $license ]] || fail "debian/copyright: no licence named for $package"
    grep -qx "License: $license" "$copyright" || fail "debian/copyright: no 'License: $license' paragraph for $package"
done
echo "debian/copyright names every compiled-in library: $(echo $found)"
