#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the documentation says, tried by running it:
# - `krm5830ctl set FEATURE $(krm5830ctl get FEATURE)`, unquoted, for every
#   settable feature: get prints what set accepts, and the value stays;
# - the port order the programs' help, the Python docstring, the READMEs and
#   the manual pages give names krm5830d's socket first;
# - a running `krm5830ctl watch` through krm5830d leaves the MCU to the others.
# usage: documented_commands_test.sh BIN_DIR SOURCE_DIR LIBRARY
set -euo pipefail
bin=$(realpath "$1")
source=$(realpath "$2")
library=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
# shellcheck source=kit_checks.sh
. "$here/kit_checks.sh"
unset KRM5830_PORT
work=$(mktemp -d /tmp/krm5830-documented.XXXXXX)
daemon_pid='' watch_pid=''
cleanup() {
    [[ -z $watch_pid ]] || kit_stop "$watch_pid"
    [[ -z $daemon_pid ]] || kit_stop "$daemon_pid"
    kit_stop_simulator
    rm -rf "$work"
}
trap cleanup EXIT
ctl=$bin/krm5830ctl
socket=/run/krm5830/krm5830.sock

# --- the port order -----------------------------------------------------------
says_socket_first() {  # WHAT TEXT: the socket named, and no order that skips it
    local where=$1 text
    text=$(tr '\n' ' ' <<<"$2" | tr -s ' ')
    [[ $text == *"$socket"*"/dev/ttyS4"* ]] || kit_fail "$where does not name krm5830d's socket $socket before /dev/ttyS4"
    grep -qE 'KRM5830_PORT`?\)?,? (else |then )?(the library.s defaults )?`?/dev/ttyS4' <<<"$text" &&
        kit_fail "$where still gives /dev/ttyS4 right after \$KRM5830_PORT: $(grep -oE '.{40}KRM5830_PORT.{60}' <<<"$text" | head -1)"
    return 0
}
says_socket_first "krm5830ctl --help" "$("$ctl" --help)"
python=(env PYTHONPATH="$source/python" KRM5830_LIBRARY="$library" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3)
says_socket_first "python3 -m krm5830 --help" "$("${python[@]}" -m krm5830 --help)"
says_socket_first "krm5830.connect's docstring" "$("${python[@]}" -c 'import krm5830; print(krm5830.connect.__doc__)')"
for doc in tools/README.md python/README.md docs/man/krm5830ctl.1.md docs/man/libKRM5830.3.md; do
    says_socket_first "$doc" "$(cat "$source/$doc")"
done

# libKRM5830(3) gives every function of the header.
functions=$(sed -n 's/^KRM5830_API [^(]* \**\([A-Za-z_0-9]*\)(.*/\1/p' "$source/library/include/krm5830.h")
[[ $(wc -w <<<"$functions") == 52 ]] || kit_fail "krm5830.h declares $(wc -w <<<"$functions") functions, not 52"
for function in $functions; do
    grep -q "\*\*$function\*\*" "$source/docs/man/libKRM5830.3.md" || kit_fail "libKRM5830(3) does not name $function"
done

# --- get, then set what it printed ------------------------------------------------
kit_start_simulator "$bin/krm5830-mcu-sim" "$work"
features=$("$ctl" set --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}')
[[ $(wc -w <<<"$features") -ge 10 ]] || kit_fail "krm5830ctl set --help lists too few features: $features"
round_trip() {  # FEATURE
    local before after
    before=$("$ctl" get "$1") || kit_fail "krm5830ctl get $1"
    # shellcheck disable=SC2046  # unquoted on purpose, as the documentation shows it
    "$ctl" set "$1" $("$ctl" get "$1") >"$work/set.out" 2>&1 ||
        kit_fail "krm5830ctl set $1 \$(krm5830ctl get $1) with '$before': $(cat "$work/set.out")"
    after=$("$ctl" get "$1")
    [[ $after == "$before" ]] || kit_fail "$1 changed from '$before' to '$after' by setting what get printed"
}
for feature in $features; do
    round_trip "$feature"
done
for option in 0 1 2 3; do
    "$ctl" set startup-shutdown "$option"
    round_trip startup-shutdown
done

# --- watch through the service, others beside it ---------------------------------
group=$(id -gn)
"$bin/krm5830d" --port "$work/port" --socket "$work/full.sock" --read-only-socket "$work/ro.sock" \
    --group "$group" --read-only-group "$group" >"$work/daemon.log" 2>&1 &
daemon_pid=$!
kit_wait_for 20 test -S "$work/ro.sock" || kit_fail "krm5830d did not start: $(cat "$work/daemon.log")"
before=$(kit_sim_command frames)
KRM5830_PORT=$work/ro.sock "$ctl" watch --interval 0.2 >"$work/watch.out" 2>&1 &
watch_pid=$!
kit_wait_for 20 kit_sim_frames_above "$before" || kit_fail "krm5830ctl watch sent nothing through krm5830d"
for _ in 1 2 3; do
    KRM5830_PORT=$work/full.sock "$ctl" set gps off || kit_fail "krm5830ctl set beside a running watch failed"
    KRM5830_PORT=$work/full.sock "$ctl" get gps | grep -qx off || kit_fail "get beside a running watch"
    KRM5830_PORT=$work/full.sock "$ctl" set gps on
done
kill -0 "$watch_pid" || kit_fail "krm5830ctl watch ended: $(cat "$work/watch.out")"
echo "documented commands: round trips of $(wc -w <<<"$features") features, port order, watch beside others: passed"
