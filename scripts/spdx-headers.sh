#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts "SPDX-License-Identifier: MIT" into the head of every source file git
# tracks that lacks it (after a #! line), in the file's comment syntax.
# With --check it changes nothing and lists the files without one (status 1).
# usage: scripts/spdx-headers.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
[[ ${1:-} == --check ]] && check=1
tag="SPDX-License-Identifier: MIT"

# Files that carry the tag, and the comment it sits in for each kind.
patterns=('*.cpp' '*.c' '*.h' '*.py' '*.sh' '*.bash' '*.cmake' '*CMakeLists.txt' '*Makefile' '*.cmake.in'
    '*.pc.in' '*.service.in' '*.supp' '*.rules' '*.conf' '*.desktop' '*.gp' '*exports.map')
comment_for() {
    case $1 in
        *.cpp) comment="// $tag" ;;
        *.c | *.h | *exports.map) comment="/* $tag */" ;;
        *) comment="# $tag" ;;
    esac
}

# One git grep for the whole tree: files without the tag at all.
mapfile -t missing < <(git grep -L "SPDX-License-Identifier:" -- "${patterns[@]}" || true)

if ((check)); then
    ((${#missing[@]} == 0)) && exit 0
    echo "files without \"$tag\" (add it with scripts/spdx-headers.sh):" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
for file in "${missing[@]}"; do
    comment_for "$file"
    if head -n 1 "$file" | grep -q '^#!'; then
        sed -i "1a $comment" "$file"
    elif [[ -s $file ]]; then
        sed -i "1i $comment" "$file"
    else
        echo "$comment" >"$file"
    fi
done
echo "added the licence tag to ${#missing[@]} files"
