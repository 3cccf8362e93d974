# The harness check and the time-bound switch of the hosted shell tests (sourced).
#   require_harness WHAT   exits 77 with a message unless zt-testhost runs the script
#   time_bounds            true unless this build's tests assert no time (ZT_TIME_BOUNDS=off)
#   bound_held TEXT CMD... CMD checks a time bound (TEXT: the figure and its bound):
#                          true when it holds; where the build's tests assert no time,
#                          true, with TEXT and whether it held printed as a report
require_harness() {
  [ "${ZT_TESTHOST:-}" = 1 ] && return 0
  # (a quote inside "${1:-...}" would open a quoted string to bash)
  local what=${1:-"the system's own paths"}
  echo "refusing to run outside the test-host harness: this test writes $what." >&2
  echo "Run it through ctest, or as testhost/zt-testhost --stage BUILD/stage -- COMMAND." >&2
  exit 77
}
time_bounds() { [ "${ZT_TIME_BOUNDS:-on}" != off ]; }
bound_held() {
  local what=$1 held=held
  shift
  "$@" || held="NOT held"
  if time_bounds; then
    [ "$held" = held ]
    return
  fi
  echo "time bound not asserted (ZT_TIME_BOUNDS=off): $what: $held" >&2
}
