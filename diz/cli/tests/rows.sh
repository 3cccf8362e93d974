# shellcheck shell=bash disable=SC2154  # T and fail are the caller's
# Sourced by the command tests (dizcli.sh, dizcli_cluster.sh, clident.sh) after they set
# T, a scratch directory, and fail():
#   row WHY STATUS OUT ERR CMD...
# runs CMD and compares its standard output and error, byte for byte, with the lines OUT
# and ERR (a newline after each non-empty one), and its exit status with STATUS.
row() {
  local why=$1 status=$2 out=$3 err=$4 got=0
  shift 4
  "$@" >"$T/out" 2>"$T/err" || got=$?
  if [ -n "$out" ]; then printf '%s\n' "$out" >"$T/want_out"; else : >"$T/want_out"; fi
  if [ -n "$err" ]; then printf '%s\n' "$err" >"$T/want_err"; else : >"$T/want_err"; fi
  cmp -s "$T/out" "$T/want_out" || fail "$why: standard output:
$(cat "$T/out")
--- wanted:
$out"
  cmp -s "$T/err" "$T/want_err" || fail "$why: standard error:
$(cat "$T/err")
--- wanted:
$err"
  [ "$got" = "$status" ] || fail "$why: exit status $got, not $status"
}
