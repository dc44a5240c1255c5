# SPDX-License-Identifier: MIT
# Sourced by the test scripts. `phase NAME COMMAND...` runs COMMAND and notes
# how long it took. The notes go to the file $KRM5830_PHASE_LOG, so a script
# started by another adds its phases to the same list; the outermost script
# prints the list when it ends, also when a phase failed.
if [[ -z ${KRM5830_PHASE_LOG:-} ]]; then
  KRM5830_PHASE_LOG=$(mktemp /tmp/krm5830-phases.XXXXXX)
  export KRM5830_PHASE_LOG
  trap 'echo "== time per phase"; cat "$KRM5830_PHASE_LOG"; printf "%-32s %5d s\n" total $SECONDS
        rm -f "$KRM5830_PHASE_LOG"' EXIT
fi

phase() {
  local name=$1 start=$SECONDS rc=0
  shift
  echo "== $name"
  "$@" || rc=$?
  local note=
  ((rc == 0)) || note="  (failed, exit $rc)"
  printf '%-32s %5d s%s\n' "$name" $((SECONDS - start)) "$note" >>"$KRM5830_PHASE_LOG"
  return $rc
}
