#!/usr/bin/env bash
# The name server's domain state machine in the real grsvd on three nodes (grsv started
# on every node once the start-up deaths are ended):
#  form   node 1, the lowest-numbered node, ascends with the coronation delay 0 (three
#         configured nodes), nodes 2 and 3 grovel; zt-cut 1: within the node-death
#         detection bound plus 5 s (2HF + 3H = 11 s at H = 1, F = 4; 16 s) node 2 goes
#         kGrovel -> kUncertain -> kAscend and node 3 grovels to node 2; zt-cut -u 1:
#         both grovel to node 1 again. No daemon asserts.
#   ns_cluster.sh [form]   under testhost/zt-cluster --nodes 3 (ctest ns_cluster, serial
#                          for the bound of its cut)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
. "$here/../../../qts/pam/tests/tpsv_cluster_lib.sh"
. "$here/grsv_cluster_lib.sh"

section=${1:-form}
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "ns_cluster.sh: run it under testhost/zt-cluster --nodes 3" >&2; exit 2; }
  export TPSV_WITH_GRSV=0 SVC_TRACE_FILE=/var/ha/log/svc.trace
  exec "$here/../../../tools/run" --cluster "$0" "$section"
fi
trap 'rc=$?; set +e; [ "$rc" -eq 0 ] || { show_nodes; for k in $ZT_NODES; do echo "--- grsv $k"; grsv_log "$k" | grep -E "nsState|coronation|SendGrovel|UP:|DOWN:|Failed" | tail -30; done >&2; }' EXIT
[ "$ZT_NODES" = "1 2 3" ] || fail "needs zt-cluster --nodes 3"

entering() { echo "Entering nsState NS::ENsState($1):$2"; }
# since K N: node K's grsvd log after its first N lines.
since() { grsv_log "$1" | tail -n +"$(($2 + 1))"; }
lines() { grsv_log "$1" | wc -l; }
# states_since K N: the states node K entered since line N, one line.
states_since() { since "$1" "$2" | sed -n 's/.*Entering nsState NS::ENsState([0-9]*):\(k[A-Za-z]*\).*/\1/p' | paste -sd' '; }
# (grep -c reads to the end: an early grep -q would break the pipe under pipefail.)
has_since() { [ "$(since "$1" "$2" | grep -cF -- "$3" || true)" -gt 0 ]; }
# last_grovel_to K: the node K's last grovel went to.
last_grovel_to() { grsv_log "$1" | sed -n 's/.*SendGrovel(to=\([0-9]*\),.*/\1/p' | tail -1; }
grovels_to() { [ "$(last_grovel_to "$1")" = "$2" ]; }

form() {
  end_startup_deaths
  start_grsv
  grsv_wait 60 1 "$(entering 2 kAscend)" || fail "node 1 did not ascend"
  grsv_has 1 " configured nodes; setting the coronation timer to 0" || fail "node 1: coronation delay not 0"
  for k in 2 3; do
    grsv_wait 60 "$k" "$(entering 1 kGrovel)" || fail "node $k did not grovel"
    wait_for 30 grovels_to "$k" 1 || fail "node $k grovels to node $(last_grovel_to "$k"), not 1"
  done
  echo "t=$SECONDS s: node 1 ascends, nodes 2 and 3 grovel to it" >&2

  local n2 n3 t0
  n2=$(lines 2)
  n3=$(lines 3)
  t0=$SECONDS
  zt-cut 1
  wait_for 16 has_since 2 "$n2" "$(entering 2 kAscend)" ||
    fail "node 2 did not ascend within 16 s of the cut (states: $(states_since 2 "$n2"))"
  echo "t=$SECONDS s: node 2 ascended $((SECONDS - t0)) s after the cut" >&2
  [ "$(states_since 2 "$n2")" = "kUncertain kAscend" ] || fail "node 2 went: $(states_since 2 "$n2")"
  wait_for 10 grovels_to 3 2 || fail "node 3 grovels to node $(last_grovel_to 3), not 2"
  case " $(states_since 3 "$n3") " in
  *" kAscend "*) fail "node 3 ascended: $(states_since 3 "$n3")" ;;
  esac
  [ "$(states_since 3 "$n3" | awk '{print $NF}')" = kGrovel ] || fail "node 3 went: $(states_since 3 "$n3")"

  n2=$(lines 2)
  n3=$(lines 3)
  zt-cut -u 1
  wait_for 60 has_since 2 "$n2" "$(entering 1 kGrovel)" || fail "node 2 did not grovel again"
  for k in 2 3; do
    wait_for 30 grovels_to "$k" 1 || fail "node $k grovels to node $(last_grovel_to "$k") after the cut's end"
  done
  echo "t=$SECONDS s: after the cut's end nodes 2 and 3 grovel to node 1" >&2
  for k in $ZT_NODES; do
    no_assert_logged "$k" || fail "node $k: a failed assertion"
  done
}

case $section in
form) form ;;
*) fail "unknown section $section" ;;
esac
echo "ns_cluster $section: passed" >&2
