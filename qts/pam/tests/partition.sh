#!/usr/bin/env bash
# A partition, its healing and datagram loss on a cluster of 4 nodes (H = TS_Frequency
# 1 s, F = TS_Sensitivity 4), with the faults made on the switch and the nodes by nft:
#  1. the switch drops every frame between nodes {1,2} and {3,4}: each side shows a
#     stable group of its 2 members with an id of its own within Bn + 10H + 10 s (the
#     deaths are known within Bn = 2HF + 3H, stability then waits the unstable
#     interval, 10H here);
#  2. the rules flushed, all four show one stable group within 60 s;
#  3. every node drops 5 % of the daemons' datagrams at random (numgen) for LOSS
#     seconds: no node hears of a node death, and the nodes' counters show that 2 to
#     10 % of the datagrams were dropped. Nothing in the daemons' error logs tells of a
#     stuck thread or a failed check meanwhile.
#   partition.sh [--loss SECONDS] [--report-bound]
#     --loss: default 60; 0 leaves step 3 out
#     --report-bound: the sides' time is printed against Bn + 10H + 10 s, not asserted
#       (the ctest: on a loaded machine the status rounds of 4 nodes lag)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster "$0" "$@"
. "$here/tpsv_cluster_lib.sh"

loss=60 strict=1
while [ $# -gt 0 ]; do
  case "$1" in
    --loss) loss=$2; shift 2 ;;
    --report-bound) strict=0; shift ;;
    *) fail "usage: partition.sh [--loss SECONDS] [--report-bound]" ;;
  esac
done
H=1 F=4
Bn=$((2 * H * F + 3 * H))
split_bound=$((Bn + 10 * H + 10))
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

[ "$(echo "$ZT_NODES" | wc -w)" = 4 ] || fail "partition.sh needs 4 nodes"
end_startup_deaths
wait_groups 90 "$ZT_NODES" || { show_nodes; fail "no stable group of 4 within 90 s"; }
whole=$GROUP_IDS
echo "formed: group $whole after $SECONDS s"

t0=$SECONDS
partition "1 2" "3 4"
limit=$split_bound
[ "$strict" = 1 ] || limit=90
wait_groups "$limit" "1 2" "3 4" || { show_nodes; fail "no stable group on each side within $limit s"; }
echo "partition: the sides are groups $GROUP_IDS after $((SECONDS - t0)) s (bound $split_bound s; the whole was $whole)"

t0=$SECONDS
heal
wait_groups 60 "$ZT_NODES" || { show_nodes; fail "no stable group of 4 within 60 s of the flush"; }
echo "healed: one group $GROUP_IDS after $((SECONDS - t0)) s"

[ "$loss" -gt 0 ] || { no_fault_logged; exit 0; }
loss_run "$loss" "$work"
