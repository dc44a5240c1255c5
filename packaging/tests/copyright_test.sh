#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# debian/copyright names every third-party library compiled into the shipped
# binaries, and no other, with the binaries that carry it: from the
# compiler's dependency files of each shipped target and of the static
# archives on its link line, the headers that come from Debian packages; a
# package that ships no shared library of its own (header-only, or a static
# archive on the link line) is compiled in and needs its "Compiled in:
# PACKAGE" line, ending "In BINARY, BINARY." with exactly the binaries that
# include it, and its licence text in the file. Kernel interface headers
# (linux-libc-dev) are exempt: they only describe system calls.
# usage: copyright_test.sh BUILD_DIR COPYRIGHT_FILE
set -euo pipefail
build=$(realpath "$1")
copyright=$2
# target:name in debian/copyright
shipped=(KRM5830:libKRM5830 krm5830ctl krm5830-mcu-sim KRM5830_Utility krm5830d krm5830-power krm5830-mqtt)
exempt=" linux-libc-dev "
source_root=$(realpath "$(dirname "$0")/../..")

fail() { echo "FAIL: $*" >&2; exit 1; }
target_dir() { find "$build" -type d -name "$1.dir" -path '*/CMakeFiles/*' | head -n 1; }

# Ninja keeps every object's headers in its own log: read it once.
deps_log=$(mktemp)
trap 'rm -f "$deps_log"' EXIT
[[ -f $build/build.ninja ]] && ninja -C "$build" -t deps >"$deps_log"

# headers_of DIR...: the header paths the objects below the target folders include.
headers_of() {
    if [[ -f $build/build.ninja ]]; then
        local prefixes=() dir
        for dir in "$@"; do prefixes+=("${dir#"$build"/}/"); done
        awk -v list="$(printf '%s\n' "${prefixes[@]}")" '
            BEGIN { n = split(list, p, "\n") }
            /^[^ ]/ { keep = 0; for (i = 1; i <= n; i++) if (p[i] != "" && index($0, p[i]) == 1) keep = 1; next }
            keep && NF { print $1 }' "$deps_log"
    else
        local depfiles
        mapfile -t depfiles < <(find "$@" -name '*.o.d' | sort -u)
        ((${#depfiles[@]} > 0)) || return 0
        sed 's/\\$//; s/^[^:]*: //' "${depfiles[@]}" | tr ' ' '\n'
    fi
}

# compiled_in TARGET: the Debian packages whose code the target carries.
compiled_in() {
    local target=$1 dir link word name inner
    dir=$(target_dir "$target")
    [[ -n $dir ]] || return 0
    local dirs=("$dir") archives=()
    if [[ -f $build/build.ninja ]]; then
        link=$(ninja -C "$build" -t commands "$target" | tail -n 1)
    elif [[ -f $dir/link.txt ]]; then
        link=$(cat "$dir/link.txt")
    else
        link=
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
    local headers owners package archive linked_statically
    mapfile -t headers < <(headers_of "${dirs[@]}" | grep '^/' | grep -v "^$build/" | grep -v "^$source_root/" |
        xargs -r realpath -e | sort -u)
    ((${#headers[@]} > 0)) || fail "no system headers in the dependency files of $target"
    mapfile -t owners < <({ printf '%s\n' "${headers[@]}" "${archives[@]}" | xargs -r dpkg -S 2>/dev/null || true; } |
        sed 's/:.*//; s/, /\n/g' | sed 's/:.*//' | sort -u)
    for package in "${owners[@]}"; do
        [[ $exempt == *" $package "* ]] && continue
        # (grep reads to the end: an early exit would fail dpkg's write under pipefail)
        if dpkg -L "$package" | grep -E '\.so(\.[0-9]+)*$' >/dev/null; then
            # A shared library the programs link: it ships its own copyright
            # file, unless a static archive of it is on the link line.
            linked_statically=0
            for archive in "${archives[@]}"; do
                dpkg -S "$archive" 2>/dev/null | grep -q "^$package[:,]" && linked_statically=1
            done
            ((linked_statically)) || continue
        fi
        echo "$package"
    done
}

declare -A carriers
built=0
for entry in "${shipped[@]}"; do
    target=${entry%%:*}
    name=${entry#*:}
    [[ -n $(target_dir "$target") ]] || continue
    built=1
    while read -r package; do
        carriers[$package]+="${carriers[$package]:+, }$name"
    done < <(compiled_in "$target")
done
((built)) || fail "no shipped target in $build"

# One "Compiled in:" entry, its continuation lines joined.
entry_of() {
    awk -v p="$1" '
        /^ *Compiled in: / { on = ($3 == p || index($3, p ",") == 1); if (on) text = $0; next }
        on && /^  / { text = text " " $0; next }
        { on = 0 }
        END { gsub(/ +/, " ", text); print text }' "$copyright"
}
listed=$(sed -n 's/^ *Compiled in: \([^ ,]*\).*/\1/p' "$copyright" | sort -u)
found=$(printf '%s\n' "${!carriers[@]}" | sed '/^$/d' | sort -u)
[[ $listed == "$found" ]] || fail "debian/copyright lists as compiled in:
${listed:-(none)}
but the shipped binaries include code from:
${found:-(none)}"
for package in ${found}; do
    text=$(entry_of "$package")
    license=$(sed -n 's/.*License: \([^, ]*\).*/\1/p' <<<"$text")
    [[ -n $license ]] || fail "debian/copyright: no licence named for $package"
    grep -qx "License: $license" "$copyright" || grep -qx " $license:" "$copyright" ||
        fail "debian/copyright: no text of the licence $license for $package"
    # The binaries in the order debian/copyright names them.
    in=$(sed -n 's/.* In \(.*\)\.$/\1/p' <<<"$text" | sed 's/, /\n/g' | sort | paste -sd,)
    want=$(sed 's/, /\n/g' <<<"${carriers[$package]}" | sort | paste -sd,)
    [[ $in == "$want" ]] || fail "debian/copyright: $package is compiled into ${want//,/, }, but its entry says: ${in//,/, }"
done
echo "debian/copyright names every compiled-in library and the binaries that carry it: $(echo $found)"
