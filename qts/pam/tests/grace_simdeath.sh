#!/usr/bin/env bash
# Grace requests and simulated death on a cluster of 3 nodes with one network, heartbeats
# every H = 1 s and F = 4 missed beats, so that a simulated death lasts 15H + 8FH = 47 s.
#  - A member other than the leader asks 5 s of grace for its enabled adapter: a
#    GRACE_REQUEST of that interval goes to the leader (tcpdump), and HB_ADAPTER_GRACE
#    value 0 answers once the leader has committed the group anew.
#  - On node 2, on one connection that the script holds open: -2 changes nothing; 100
#    (longer than a death takes to be seen) gives node 2's clients a node new-group event
#    at once and starts no death.
#  - Node 1 asks HB_SIMULATE_DEATH 10: it logs "Started simulating death for 37 seconds"
#    and its adapter is disabled (a grace request there is answered value 0 at once);
#    nodes 2 and 3 hear HB_NODE_DEATH of node 1. A request of 40 while it runs restarts
#    it for the 7 s left, after which nodes 2 and 3 hear HB_NODE_JOIN (with --full the
#    death runs its 37 s, and the join comes 37 s or more after the request).
#  - Closing node 2's connection then starts a death of the whole period there.
#   grace_simdeath.sh [--full]   on the switch of testhost/zt-cluster --nodes 3, or
#                                tools/run --nodes 3
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster "$0" "$@"
. "$here/tpsv_cluster_lib.sh"

full=0
[ "${1:-}" = "--full" ] && full=1
net=heartbeat_ring
work=$(mktemp -d)
trap 'exec 3>&- 4>&- 2>/dev/null || true; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
[ "$(echo "$ZT_NODES" | wc -w)" = 3 ] || fail "grace_simdeath.sh needs 3 nodes"

# A field of a client's output line ("reply ... value=0 ...").
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1" | head -1; }
le32() { python3 -c "import struct,sys; print(struct.pack('<i', int(sys.argv[1])).hex())" "$1"; }
events() { grep -c "kind=$2 .*nodes=$3\$" "$work/$1.nodes" || true; } # K KIND NODES
more_events() { [ "$(events "$1" "$2" "$3")" -gt "$4" ]; }             # K KIND NODES N
# A grace request of node K for SECONDS on the first network; fails unless value 0.
grace() {
  local answer reply
  answer=$(zt-node "$1" "$CLIENT" --timeout 60 raw HB_ADAPTER_GRACE_REQ "00000000$(le32 "$2")") ||
    fail "node $1: no answer to a grace request: $answer"
  reply=$(grep '^reply' <<<"$answer")
  [ "$(field "$reply" kind)" = HB_ADAPTER_GRACE ] && [ "$(field "$reply" value)" = 0 ] ||
    fail "node $1: a grace request answered $answer"
}

end_startup_deaths
wait_for 100 net_stable "$net" 3 1 2 3 || { show_nodes; fail "no stable group of 3 within 100 s"; }
for k in 1 2 3; do
  zt-node "$k" "$CLIENT" subscribe --nodes >"$work/$k.nodes" 2>&1 &
done
mkfifo "$work/requests"
zt-node 2 "$CLIENT" --timeout 30 session <"$work/requests" >"$work/session.out" 2>&1 &
session=$!
exec 3>"$work/requests" # the connection ends when this, its only writer, closes

# --- grace on an enabled adapter ----------------------------------------------------
leader=$(kv 1 "Network_Name:$net,Group_ID_Addr")
asker=1
[ "$leader" != "$ZT_NODE_ADDR_1" ] || asker=2
var=ZT_NODE_ADDR_$asker
zt-node "$asker" tcpdump -i eth0 -n -U -w - "udp dst port 4890 and src host ${!var} and dst host $leader" \
  >"$work/grace.pcap" 2>"$work/tcpdump.err" 3>&- &
dump=$!
wait_for 60 grep -q "listening on" "$work/tcpdump.err" || fail "tcpdump does not start: $(cat "$work/tcpdump.err")"
before=$(group_of "$asker" "$net")
# The leader grants it once its group has been stable for the unstable interval; the
# request is sent again until then.
grace "$asker" 5
after=$(group_of "$asker" "$net")
kill "$dump"
wait "$dump" 2>/dev/null || true
[ -n "$after" ] && [ "$after" != "$before" ] || fail "node $asker: grace answered without a commit ($before, $after)"
python3 "$here/tpsv_pcap.py" "$work/grace.pcap" >"$work/grace.txt"
# One GRACE_INTERVAL section: type 1, 16 bytes, 5 s, 0 us.
grep -q " GRACE_REQUEST 010000001000000005000000000000000*$" "$work/grace.txt" ||
  fail "no GRACE_REQUEST of 5 s from node $asker to the leader $leader: $(cat "$work/grace.txt")"
echo "grace: node $asker asked the leader $leader, answered 0 after the commit ($before -> $after) ($SECONDS s)"

# --- node 2: -2 and 100 ---------------------------------------------------------------
wait_for 60 more_lines 2 "Node membership being set to Stable" 0 || fail "node 2: node membership never stable"
started=$(log_count 2 "Started simulating death")
finished=$(log_count 2 "Finished simulating death")
echo "HB_SIMULATE_DEATH $(le32 -2)" >&3
newgroups=$(grep -c "kind=HB_NODE_NEW_GROUP" "$work/2.nodes" || true)
echo "HB_SIMULATE_DEATH $(le32 100)" >&3
new_group_event() { [ "$(grep -c "kind=HB_NODE_NEW_GROUP" "$work/2.nodes" || true)" -gt "$newgroups" ]; }
wait_for 60 new_group_event || fail "node 2: no node new-group event after a request of 100 s: $(cat "$work/2.nodes")"
[ "$(log_count 2 "Started simulating death")" = "$started" ] &&
  [ "$(log_count 2 "Finished simulating death")" = "$finished" ] || fail "node 2: -2 or 100 changed the simulated death"
echo "simulated death: -2 ignored; 100 gave a node new-group event at once ($SECONDS s)"

# --- node 1 dies ------------------------------------------------------------------------
deaths=(0 0 "$(events 2 HB_NODE_DEATH 1)" "$(events 3 HB_NODE_DEATH 1)")
joins=(0 0 "$(events 2 HB_NODE_JOIN 1)" "$(events 3 HB_NODE_JOIN 1)")
mkfifo "$work/dying"
zt-node 1 "$CLIENT" session <"$work/dying" >"$work/dying.out" 2>&1 3>&- &
exec 4>"$work/dying"
t0=$(date +%s.%N)
echo "HB_SIMULATE_DEATH $(le32 10)" >&4
wait_for 30 more_lines 1 "Started simulating death for 37 seconds" 0 ||
  fail "node 1: no \"Started simulating death for 37 seconds\""
grace 1 30
for k in 2 3; do
  wait_for 30 more_events "$k" HB_NODE_DEATH 1 "${deaths[$k]}" || fail "node $k: no HB_NODE_DEATH of node 1"
done
echo "simulated death: node 1 dead for 37 s, heard by nodes 2 and 3; a grace request there answered 0 at once ($SECONDS s)"
[ "$full" = 1 ] || echo "HB_SIMULATE_DEATH $(le32 40)" >&4
for k in 2 3; do
  wait_for 60 more_events "$k" HB_NODE_JOIN 1 "${joins[$k]}" || fail "node $k: no HB_NODE_JOIN of node 1"
  joined=$(grep 'kind=HB_NODE_JOIN .*nodes=1$' "$work/$k.nodes" | tail -1)
  [ "$full" = 0 ] ||
    python3 -c "import sys; sys.exit(float(sys.argv[1]) - float(sys.argv[2]) < 37)" "$(field "$joined" time)" "$t0" ||
    fail "node $k: node 1 joined again at $(field "$joined" time), within 37 s of $t0"
done
[ "$full" = 1 ] || more_lines 1 "Started simulating death for 7 seconds" 0 || fail "node 1: 40 did not restart the death for 7 s"
[ "$(log_count 1 "Finished simulating death")" -ge 2 ] || fail "node 1: no \"Finished simulating death\""
echo "simulated death: nodes 2 and 3 heard node 1 join again ($SECONDS s)"

# --- node 2's requester, an important client, goes: a death of the whole period ---------
whole=$(log_count 2 "Started simulating death for 47 seconds")
exec 3>&-
wait "$session" || true
wait_for 30 more_lines 2 "Started simulating death for 47 seconds" "$whole" ||
  fail "node 2: closing the requester's connection started no simulated death"
echo "simulated death: node 2's requester closed its connection, a death of 47 s started ($SECONDS s)"
