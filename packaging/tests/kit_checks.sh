# SPDX-License-Identifier: MIT
# Checks of an installed kit, shared by the installed-tree test and the
# package check: build the example with pkg-config and with find_package, run
# it, krm5830ctl and the utility against the simulator from the same install.
# Sourced; the caller uses `set -euo pipefail`.

kit_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# kit_wait_for SECONDS COMMAND...: polls COMMAND until it succeeds.
kit_wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

kit_gone() { ! kill -0 "$1" 2>/dev/null; }

# kit_stop PID: ends a process this script started, without waiting forever.
kit_stop() {
    kill -TERM "$1" 2>/dev/null || true
    kit_wait_for 10 kit_gone "$1" || kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# kit_start_simulator SIM WORK: the simulator with fixed values on WORK/port,
# control lines through a FIFO; exports KRM5830_PORT.
kit_start_simulator() {
    local sim=$1 work=$2
    kit_sim_out=$work/sim.out
    mkfifo "$work/sim.in"
    "$sim" --static --link "$work/port" --stdin <"$work/sim.in" >"$kit_sim_out" 2>"$work/sim.err" &
    kit_sim_pid=$!
    exec {kit_sim_fd}>"$work/sim.in"
    kit_wait_for 20 grep -qs '^PORT ' "$kit_sim_out" || kit_fail "the simulator did not start: $(cat "$work/sim.err")"
    export KRM5830_PORT=$work/port
}

kit_stop_simulator() {
    [[ -n "${kit_sim_pid:-}" ]] || return 0
    echo quit >&"$kit_sim_fd" 2>/dev/null || true
    exec {kit_sim_fd}>&-
    kit_wait_for 10 kit_gone "$kit_sim_pid" || true
    kit_stop "$kit_sim_pid"
    kit_sim_pid=
}

kit_sim_lines() { wc -l <"$kit_sim_out"; }
kit_sim_lines_above() { (($(kit_sim_lines) > $1)); }

# kit_sim_command LINE: sends a control line, prints the simulator's answer.
kit_sim_command() {
    local before
    before=$(kit_sim_lines)
    echo "$1" >&"$kit_sim_fd"
    kit_wait_for 20 kit_sim_lines_above "$before" || kit_fail "no answer from the simulator to '$1'"
    local answer
    answer=$(tail -n 1 "$kit_sim_out")
    [[ $answer == OK* ]] || kit_fail "the simulator refused '$1': $answer"
    echo "${answer#OK }"
}

# kit_build_examples EXAMPLES WORK CMAKE_PREFIX: copies the installed example
# sources and builds them with make (pkg-config, as the caller's environment
# sets it up) and with CMake; warnings are errors.
kit_build_examples() {
    local examples=$1 work=$2 cmake_prefix=$3
    cp -r "$examples/voltage-alarm" "$work/example"
    make -s -C "$work/example" CFLAGS="-O2 -Wall -Wextra -Werror" >"$work/make.log" 2>&1 ||
        kit_fail "the pkg-config build failed: $(cat "$work/make.log")"
    cmake -S "$work/example" -B "$work/example-cmake" -DCMAKE_PREFIX_PATH="$cmake_prefix" \
        -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/cmake.log" 2>&1 &&
        cmake --build "$work/example-cmake" >>"$work/cmake.log" 2>&1 ||
        kit_fail "the find_package build failed: $(cat "$work/cmake.log")"
    local found
    found=$(sed -n 's/^KRM5830_DIR:PATH=//p' "$work/example-cmake/CMakeCache.txt")
    [[ $found == "$cmake_prefix"/* ]] || kit_fail "find_package took KRM5830 from $found, not from $cmake_prefix"
}

# kit_check_cxx WORK LIBDIR: the header compiles as C++ and links by C names.
kit_check_cxx() {
    local work=$1 libdir=$2
    printf '%s\n' '#include <krm5830.h>' \
        'int main() { int mv = 0; return GetSupplyVoltage(&mv) == KRM5830_E_PORT ? 0 : 1; }' >"$work/cxx_check.cpp"
    # shellcheck disable=SC2046  # pkg-config prints several words
    c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags krm5830) "$work/cxx_check.cpp" \
        -o "$work/cxx_check" $(pkg-config --libs krm5830) || kit_fail "C++ against the header"
    LD_LIBRARY_PATH=$libdir "$work/cxx_check" || kit_fail "an unconnected request from C++ did not give KRM5830_E_PORT"
}

# kit_check_extensions WORK LIBDIR: a C program built against the installed
# krm5830_extensions.h uses both extensions: the diagnosis of a port that is
# missing, then a connection to the simulator's port by name alone.
kit_check_extensions() {
    local work=$1 libdir=$2
    cat >"$work/extensions_check.c" <<'PROGRAM'
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <krm5830_extensions.h>

int main(int argc, char** argv) {
    char message[512], path[512];
    int mv = 0;
    if (argc != 3) return 2;
    if (KRM5830_ConnectPort(argv[1]) != KRM5830_E_PORT) return puts("a missing port connected"), 1;
    if (KRM5830_ExplainPortFailure(argv[1], message, sizeof message, path, sizeof path) != ENOENT)
        return puts("the missing port is not ENOENT"), 1;
    if (strcmp(path, argv[1]) != 0 || message[0] == '\0') return printf("diagnosis: '%s' '%s'\n", message, path), 1;
    if (KRM5830_ConnectPort(argv[2]) != KRM5830_OK) return puts("the simulator's port did not connect"), 1;
    if (GetSupplyVoltage(&mv) != KRM5830_OK || mv <= 0) return puts("no voltage over the named port"), 1;
    Disconnect();
    return 0;
}
PROGRAM
    # shellcheck disable=SC2046  # pkg-config prints several words
    cc -std=c11 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags krm5830) "$work/extensions_check.c" \
        -o "$work/extensions_check" $(pkg-config --libs krm5830) || kit_fail "C against krm5830_extensions.h"
    local out
    out=$(env -u KRM5830_PORT LD_LIBRARY_PATH="$libdir" "$work/extensions_check" "$work/no-such-port" "$KRM5830_PORT") ||
        kit_fail "the extensions from C: $out"
}

# kit_check_example PROGRAM OUT [ENV...]: the example reads the voltage the
# simulator is set to and reports the alarm the simulator sends.
kit_check_example() {
    local program=$1 out=$2
    shift 2
    kit_sim_command "set voltage_raw 125" >/dev/null
    env "$@" "$program" 60 >"$out" 2>&1 &
    local pid=$!
    kit_wait_for 20 grep -qs '^Waiting' "$out" || {
        kit_stop "$pid"
        kit_fail "$program did not reach its alarm wait: $(cat "$out")"
    }
    kit_sim_command "alarm 5" >/dev/null
    kit_wait_for 20 kit_gone "$pid" || {
        kit_stop "$pid"
        kit_fail "$program did not end after the alarm: $(cat "$out")"
    }
    wait "$pid" || kit_fail "$program failed: $(cat "$out")"
    grep -qx 'Supply voltage: 12.50 V' "$out" || kit_fail "$program: no or wrong voltage: $(cat "$out")"
    grep -qx 'Alarm 0x05: over voltage, over temperature' "$out" || kit_fail "$program: no or wrong alarm: $(cat "$out")"
}

# kit_check_ctl PROGRAM VERSION: krm5830ctl starts from its installed path
# and reads the simulated board.
kit_check_ctl() {
    local program=$1 version=$2 text
    text=$("$program" --version) || kit_fail "$program --version failed"
    [[ $text == "krm5830ctl $version (library "* ]] || kit_fail "$program --version printed: $text"
    "$program" status >/dev/null || kit_fail "$program status failed against the simulator"
}

# kit_check_python PYTHONDIR LIBDIR CTL VERSION: the installed Python package
# loads the installed library, prints what the installed krm5830ctl prints and
# has its distribution's metadata.
kit_check_python() {
    local pythondir=$1 libdir=$2 ctl=$3 version=$4 ours theirs
    [[ -f "$pythondir/krm5830/__init__.py" ]] || kit_fail "no krm5830 Python package in $pythondir"
    # Byte code written as it would be: the package must take it away again.
    ours=$(cd / && env -u PYTHONDONTWRITEBYTECODE PYTHONPATH="$pythondir" LD_LIBRARY_PATH="$libdir" /usr/bin/python3 -m krm5830 status) ||
        kit_fail "python3 -m krm5830 status failed"
    theirs=$("$ctl" status) || kit_fail "$ctl status failed"
    [[ $ours == "$theirs" ]] || kit_fail "python3 -m krm5830 status differs from krm5830ctl status: $ours"
    # The installed distribution's metadata: what importlib.metadata (and pip) see.
    ours=$(cd / && PYTHONPATH="$pythondir" LD_LIBRARY_PATH="$libdir" /usr/bin/python3 -c \
        'import importlib.metadata as m, krm5830; print(m.version("krm5830"), krm5830.__version__, m.metadata("krm5830")["License"])') ||
        kit_fail "importlib.metadata does not know the installed krm5830"
    [[ $ours == "$version $version MIT" ]] || kit_fail "the installed krm5830's metadata says: $ours (the kit is $version)"
}

kit_sim_frames_above() { (($(kit_sim_command frames) > $1)); }

# kit_check_utility PROGRAM OUT: the utility starts from its installed path
# and asks the simulated MCU (offscreen; ended once it has).
kit_check_utility() {
    local program=$1 out=$2 before
    before=$(kit_sim_command frames)
    QT_QPA_PLATFORM=offscreen "$program" >"$out" 2>&1 &
    local pid=$!
    kit_wait_for 30 kit_sim_frames_above "$before" || {
        kit_stop "$pid"
        kit_fail "$program sent nothing to the simulator: $(cat "$out")"
    }
    kill -0 "$pid" 2>/dev/null || kit_fail "$program ended by itself: $(cat "$out")"
    kit_stop "$pid"
}

# kit_check_installed BINDIR EXAMPLES CMAKE_PREFIX LIBDIR VERSION WORK: all of
# the above for one installed kit. pkg-config must already see it.
kit_check_installed() {
    local bindir=$1 examples=$2 cmake_prefix=$3 libdir=$4 version=$5 work=$6
    kit_build_examples "$examples" "$work" "$cmake_prefix"
    kit_check_cxx "$work" "$libdir"
    kit_start_simulator "$bindir/krm5830-mcu-sim" "$work"
    kit_check_example "$work/example/voltage-alarm" "$work/example-make.out" LD_LIBRARY_PATH="$libdir"
    kit_check_example "$work/example-cmake/voltage-alarm" "$work/example-cmake.out"
    kit_check_extensions "$work" "$libdir"
    kit_check_ctl "$bindir/krm5830ctl" "$version"
    local init
    init=$(find "$cmake_prefix/lib" -path '*/dist-packages/krm5830/__init__.py' -print -quit)
    [[ -n $init ]] || kit_fail "no krm5830 Python package below $cmake_prefix/lib"
    kit_check_python "${init%/krm5830/__init__.py}" "$libdir" "$bindir/krm5830ctl" "$version"
    if [[ -x "$bindir/KRM5830_Utility" ]]; then
        kit_check_utility "$bindir/KRM5830_Utility" "$work/utility.out"
    elif [[ "${KRM5830_EXPECT_UTILITY:-1}" == 1 ]]; then
        kit_fail "$bindir/KRM5830_Utility is missing"
    fi
    kit_stop_simulator
}
