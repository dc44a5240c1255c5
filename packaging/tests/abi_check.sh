#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library's ABI against the checked-in baseline: the exported functions
# and the types of the public header as abidiff sees them in the debug
# information. Any change fails: a deliberate one comes with a new baseline
# (--update) and, when incompatible, a new SONAME.
# usage: abi_check.sh LIBRARY HEADER_DIR BASELINE [--update]
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: $0 LIBRARY HEADER_DIR BASELINE [--update]" >&2; exit 2; }
library=$1 headers=$2 baseline=$3
command -v abidiff >/dev/null || { echo "abi_check.sh: needs abidiff (Debian package abigail-tools)" >&2; exit 1; }

if [[ ${4:-} == --update ]]; then
    abidw --headers-dir "$headers" --drop-private-types --exported-interfaces-only --no-corpus-path --no-comp-dir-path --short-locs \
        --out-file "$baseline" "$library"
    echo "wrote $baseline"
    exit 0
fi

# The 52 exports of krm5830.h, plus the extensions of krm5830_extensions.h,
# which all carry the KRM5830_ prefix.
exports=$(nm -D --defined-only "$library" | awk '$2 == "T" {print $3}' | sort)
count=$(grep -vc '^KRM5830_' <<<"$exports" || true)
[[ $count == 52 ]] || { echo "FAIL: $library exports $count functions besides its extensions, not 52:" >&2; echo "$exports" >&2; exit 1; }

# The package's symbols file lists exactly these exports, so that
# dpkg-gensymbols never finds a symbol it does not know.
symbols=$(dirname "$0")/../../debian/libkrm5830-1.symbols
if [[ -f $symbols ]]; then
    listed=$(awk '/^ / {sub(/@Base$/, "", $1); print $1}' "$symbols" | sort)
    if [[ $listed != "$exports" ]]; then
        echo "FAIL: debian/libkrm5830-1.symbols and the library's exports differ (< symbols file, > library):" >&2
        diff <(echo "$listed") <(echo "$exports") >&2 || true
        exit 1
    fi
fi

status=0
abidiff --headers-dir2 "$headers" --drop-private-types --exported-interfaces-only --no-show-locs "$baseline" "$library" || status=$?
if ((status != 0)); then
    echo "FAIL: the ABI of $library differs from $baseline (abidiff status $status); see above" >&2
    exit 1
fi
echo "ABI of $library: 52 exports and the extensions, same as $baseline"
