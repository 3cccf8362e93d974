#!/usr/bin/env bash
# Views converge after one forged packet on an unsigned cluster of 3 nodes (H = 1 s,
# F = 4), each sent from a member's host as its daemon never would:
#  - a DEATH_IN_FAMILY to the leader naming node 1: the leader commits a group without
#    node 1, which is alive and still counts the old group of three;
#  - a DISSOLVE_GROUP to node 2 from node 1: node 2 starts over alone while the others
#    still count it.
# A node left out of its leader's new group notices at the leader's next proclaim (a
# leader proclaims to the adapters outside its group, and its own leader proclaiming a
# newer group tells a member it was left out) or, should proclaims be lost, when the
# neighbour it watches sends it no more heartbeats (only heartbeats show life) and its
# death reports are refused; either way it starts over alone. A node alone takes a PTC
# only once its group of one is stable (the PTC's previous-stable test is symmetric),
# and joins at the next proclaim. Bound, from the intervals, by the slower of the two
# ways of noticing: the watch's limit (sensitivity x 2H) and the death report's retries
# (F - 1 of 2H), a group of one turning stable (10H), one proclaim interval (5H), a
# commit attempt that may still be failing (F PTCs of 2H), the join batch and the
# commit's answers (2H each): 2HF + 2H(F-1) + 10H + 5H + 2HF + 4H = 41 s at H = 1, F = 4
# (noticing by the proclaim, 5H in place of the first two terms: 32 s). Each form must
# end in one stable group of the three, the same on every node, a new one, within that
# bound (ctest tpsv_converge: it asserts a time bound, which a build whose tests assert
# no time, ZT_TIME_BOUNDS=off, only reports; the views must converge all the same).
#   converge.sh        on the switch of testhost/zt-cluster --nodes 3, or from
#                      tools/run --nodes 3
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster plain "$0" "$@"
. "$here/tpsv_cluster_lib.sh"
export PYTHONDONTWRITEBYTECODE=1
ATTACK="/usr/bin/python3 $here/tpsv_attack.py"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

H=1 F=4
BOUND=$((2 * H * F + 2 * H * (F - 1) + 10 * H + 5 * H + 2 * H * F + 4 * H))
[ "$(echo "$ZT_NODES" | wc -w)" = 3 ] || fail "converge.sh needs 3 nodes"
end_startup_deaths
wait_group 3 90 || { show_nodes; fail "no stable group of 3 within 90 s"; }

# converged OLD: one stable group of the three on every node, other than OLD.
converged() {
  wait_group 3 1 && [ "$(group_of 1 heartbeat_ring)" != "$1" ]
}

# form NAME NODE WHAT...: NODE's host sends the forged packet; the views must be one
# group again within the bound.
form() {
  local name=$1 node=$2 old start took
  shift 2
  old=$(group_of 1 heartbeat_ring)
  local group
  group=$(zt-node 1 $ATTACK group)
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  zt-node "$node" $ATTACK send "10.250.0.$node" "$@" "$group" "${FORGED[@]}"
  wait_for $((BOUND + 30)) converged "$old" || { show_nodes; fail "$name: the views did not converge"; }
  took=$((($(date +%s%N) - start) / 1000000))
  echo "converge: $name: one group of 3 again after $took ms (bound $BOUND s)"
  bound_held "$name: one group again after $took ms (bound $BOUND s)" [ "$took" -le $((BOUND * 1000)) ] ||
    { show_nodes; fail "$name: $took ms, past the bound of $BOUND s"; }
  no_fault_logged
}

leader=$(kv 1 Network_Name:heartbeat_ring,Group_ID_Addr)
FORGED=(death 10.250.0.1)
form "a forged death of node 1 sent to the leader" 2 "$leader"
FORGED=(dissolve)
form "a forged dissolve sent to node 2" 1 10.250.0.2
if time_bounds; then
  echo "converge: both forms converged within $BOUND s"
else
  echo "converge: both forms converged (the bound of $BOUND s not asserted: ZT_TIME_BOUNDS=off)"
fi
