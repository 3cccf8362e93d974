#!/usr/bin/env bash
# Topology changes by refresh on a cluster of three nodes with two nets, in sequence on
# one cluster:
#  add      a list asked of node 1 alone adds network ring_b (eth1): the peers meet
#           packets of instance 0x7fffffff (the switch's capture of both nets; the
#           REFRESH_PROPAGATION answers are counted: they are sent only to a packet of
#           another instance, which nodes refreshing together seldom send), each asks for
#           the list once (tpsvctrl -r), and every node adds ring_b at offset 1, forks
#           its second module and shows both networks with 3 members, stable, in the
#           new instance
#  remove   node 3's adapter of ring_b leaves the list: a client of node 1 hears of
#           its death with the removed mark (bit 27 of the instance word), 2 remain
#  slide    node 2's adapter of ring_b is removed, then its eth0 moves from ring_a into
#           ring_b (one base name, "ring"): every node logs the slide, ring_a's client
#           hears of a death without the mark, ring_a's other two stay a group (its
#           leader commits it under a new id) and node 2 no longer controls ring_a
#  offset   the two networks swap places in the list: every node logs both moves and
#           ring_a keeps its group id
# The mode is chosen at start-up: by default no quiet period (realm CLUSTER, environment
# PELMORAN: each refresh at once, a 10-s grace); with --full every refresh waits out
# the quiet period, and after the slide node 1's client must also hear ring_b's join of
# node 2's adapter and its new group.
#   refresh_topology.sh [--full]   under testhost/zt-cluster --nodes 3 --nets 2 (ctest
#                                  tpsv_refresh_topology runs it without --full)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
full=0 args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --full) full=1; shift ;;
    *) echo "usage: refresh_topology.sh [--full]" >&2; exit 2 ;;
  esac
done
. "$here/tpsv_cluster_lib.sh"
. "$here/tpsv_refresh_lib.sh"

# Realm CLUSTER: a peer meeting another instance asks for the list itself. The
# no-quiesce mode (environment PELMORAN) is taken at start-up only.
HEADER='*!TS_realm=CLUSTER'
[ "$full" -eq 1 ] || HEADER+=$'\n*!TS_environment=PELMORAN'
RING_A="ring_a|1 eth0 10.250.0.1;2 eth0 10.250.0.2;3 eth0 10.250.0.3"
RING_B="ring_b|1 eth1 10.250.1.1;2 eth1 10.250.1.2;3 eth1 10.250.1.3"

if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "refresh_topology.sh: run it under testhost/zt-cluster --nets 2" >&2; exit 2; }
  topo_list 1 "$HEADER" "$RING_A"
  exec "$here/../../../tools/run" --cluster "$0" "${args[@]}"
fi
# (errexit would end the report at the first node whose daemon does not answer)
trap 'rc=$?; set +e; [ "$rc" -eq 0 ] || show_nodes' EXIT
[ "$ZT_NODES" = "1 2 3" ] && [ "$ZT_NETS" = "0 1" ] || fail "needs zt-cluster --nodes 3 --nets 2"
work=$(mktemp -d)

end_startup_deaths
wait_for 60 net_stable ring_a 3 $ZT_NODES || fail "no stable ring_a of 3"
echo "t=$SECONDS s: ring_a of 3" >&2

# --- add: node 1 alone is asked; the others follow what its packets say
declare -A from_k
for k in $ZT_NODES; do from_k[$k]=$(log_lines "$k"); done
# What both nets carry (the switch's bridges), while ring_b comes in.
capturing=()
for br in zt-br zt-br1; do
  tcpdump -i "$br" -n -U -s 0 -w "$work/$br.pcap" 'udp port 4890' 2>"$work/$br.err" &
  capturing+=($!)
  wait_for 60 grep -q "listening on" "$work/$br.err" || fail "tcpdump: $(cat "$work/$br.err")"
done
topo_list 2 "$HEADER" "$RING_A" "$RING_B"
zt-node 1 tpsvctrl -r || fail "tpsvctrl -r of instance 2"
for k in 2 3; do
  wait_for 60 zt-node "$k" sh -c 'grep -qx -- -r /var/zt-test/tpsvctrl.log 2>/dev/null' || fail "node $k did not ask for the list"
done
for k in $ZT_NODES; do
  wait_log "$k" "${from_k[$k]}" "Network ring_b added to network offset 1." 90 || fail "node $k did not add ring_b"
done
kill "${capturing[@]}"
wait "${capturing[@]}" 2>/dev/null || true
python3 - "$work/zt-br.pcap" "$work/zt-br1.pcap" "$here" <<'PY' || fail "the peers saw no packet of instance 0x7fffffff from node 1"
import sys
sys.path.insert(0, sys.argv[3])
from tpsv_pcap import datagrams
from tpsvwire.packet import Kind
# Node 1 sends its connectivity to the leader only (or, leading, to all); the peers that
# follow it quiesce and send theirs: every peer must have met the mark.
first, quiet, answers = set(), set(), 0
for _, src, dst, p in [d for f in sys.argv[1:3] for d in datagrams(f)]:
    if p.machines_inst == 0x7FFFFFFF:
        quiet.add(dst)
        if src == "10.250.0.1":
            first.add(dst)
    answers += p.kind == Kind.REFRESH_PROPAGATION
print(f"instance 0x7fffffff: node 1's to {sorted(first)}, all to {sorted(quiet)}; {answers} REFRESH_PROPAGATION")
peers = {"10.250.0.2", "10.250.0.3"}
sys.exit(0 if first and (peers <= quiet or "10.250.0.255" in quiet) else 1)
PY
wait_status "  Configuration Instance = 2" "" 60 || fail "instance 2 not shown everywhere"
wait_for 60 net_stable ring_b 3 $ZT_NODES || fail "no stable ring_b of 3"
wait_for 30 net_stable ring_a 3 $ZT_NODES || fail "ring_a not stable after ring_b's addition"
for k in $ZT_NODES; do
  new=$(log_since "$k" "${from_k[$k]}")
  [ "$(grep -c 'Starting daemon refresh.' <<<"$new")" = 1 ] || fail "node $k: not one refresh: $new"
  # node 1's one is the script's own request
  [ "$(zt-node "$k" grep -cx -- "-r" /var/zt-test/tpsvctrl.log)" = 1 ] || fail "node $k asked for the list again"
  [ "$(module_pids "$k" | wc -w)" = 2 ] || fail "node $k: modules $(module_pids "$k")"
  long=$(zt-node "$k" svcls -l -s tpsv)
  for row in 'ring_a +\[ 0\] +3 +3 +S ' 'ring_b +\[ 1\] +3 +3 +S ' '  Configuration Instance = 2$'; do
    grep -qE "^$row" <<<"$long" || fail "node $k's long status lacks [$row]: $long"
  done
done
echo "t=$SECONDS s: ring_b added" >&2

# The later refreshes are asked of every node and apply at once; each waits for
# instance I everywhere.
refresh_all() { # INST NET...
  local inst=$1
  shift
  for k in $ZT_NODES; do from_k[$k]=$(log_lines "$k"); done
  topo_list "$inst" "$HEADER" "$@"
  ask_all || fail "instance $inst: tpsvctrl -r"
  wait_instance "$inst" 60 || fail "instance $inst not in force everywhere"
  echo "t=$SECONDS s: instance $inst in force" >&2
}
# events FILE KIND ADDRESS: the client's events of KIND whose ids hold ADDRESS
events() { grep "kind=$2 .*ids=\([^ ]*,\)\?$3:" "$1" || true; }
heard() { [ -n "$(events "$@")" ]; }

# --- remove: node 3's adapter of ring_b leaves; node 1's client hears it with the mark
zt-node 1 "$CLIENT" subscribe --adapters >"$work/1.adapters" 2>&1 &
client1=$!
wait_for 30 grep -q "^event " "$work/1.adapters" || fail "node 1: no subscription: $(cat "$work/1.adapters")"
mark=$(wc -l <"$work/1.adapters")
refresh_all 3 "$RING_A" "ring_b|1 eth1 10.250.1.1;2 eth1 10.250.1.2"
wait_for 30 heard "$work/1.adapters" HB_ADAPTER_DEATH 10.250.1.3 || fail "node 1: no death of 10.250.1.3: $(cat "$work/1.adapters")"
# sed reads to the end: a grep -m1 leaving early would end the script (pipefail, set -e)
# whenever tail still had lines to write.
death=$(tail -n "+$((mark + 1))" "$work/1.adapters" | grep "kind=HB_ADAPTER_DEATH .*10.250.1.3:" | sed -n 1p)
grep -qE "removed=([^ ]*,)?10\.250\.1\.3( |,|$)" <<<"$death" || fail "10.250.1.3's death without the removed mark: $death"
wait_for 60 net_stable ring_b 2 1 2 || fail "no stable ring_b of 2"
echo "t=$SECONDS s: node 3's adapter removed: $death" >&2

# --- slide: node 2's adapter of ring_b goes first (ring_b holds no node twice), then
# its eth0 moves from ring_a into ring_b
refresh_all 4 "$RING_A" "ring_b|1 eth1 10.250.1.1"
wait_for 60 net_stable ring_b 1 1 || fail "ring_b of node 1 alone not stable"
zt-node 2 "$CLIENT" subscribe --adapters >"$work/2.adapters" 2>&1 &
client2=$!
wait_for 30 grep -q "^event " "$work/2.adapters" || fail "node 2: no subscription: $(cat "$work/2.adapters")"
mark=$(wc -l <"$work/1.adapters")
declare -A before_slide
for k in 1 3; do before_slide[$k]=$(group_of "$k" ring_a); done
refresh_all 5 "ring_a|1 eth0 10.250.0.1;3 eth0 10.250.0.3" "ring_b|1 eth1 10.250.1.1;2 eth0 10.250.0.2"
for k in $ZT_NODES; do
  wait_log "$k" "${from_k[$k]}" "Adapter with interface eth0 node 2 has slid into network ring_b." 30 ||
    fail "node $k did not log node 2's slide"
done
tail -n "+$((mark + 1))" "$work/1.adapters" >"$work/1.slide"
wait_for 30 heard "$work/1.slide" HB_ADAPTER_DEATH 10.250.0.2 || fail "node 1: no death of 10.250.0.2 on ring_a: $(cat "$work/1.slide")"
death=$(events "$work/1.slide" HB_ADAPTER_DEATH 10.250.0.2 | head -1)
! grep -qE "removed=([^ ]*,)?10\.250\.0\.2( |,|$)" <<<"$death" || fail "the slid adapter's death has the removed mark: $death"
# The refresh takes node 2 out of ring_a's group on every node at once, and the leader
# then commits the smaller group under a new id, a round of PTC and COMMIT later: a PTC
# that a peer leaves unanswered (one still on the old list ignores it) is sent again
# after the PTC_ACK interval (2 s), which a loaded machine often needs. Until that
# commit both show the old id, stable, with 2 members; ring_a after the slide is the
# group under the new id (the offset move below would otherwise be checked against the
# id it replaces).
recommitted() {
  local k
  net_stable ring_a 2 1 3 || return 1
  for k in 1 3; do [ "$(group_of "$k" ring_a)" != "${before_slide[$k]}" ] || return 1; done
}
wait_for 30 recommitted ||
  fail "no stable ring_a of nodes 1 and 3 under a new group id after the slide (before it: ${before_slide[1]} and ${before_slide[3]}, now $(group_of 1 ring_a) and $(group_of 3 ring_a))"
if [ "$full" -eq 1 ]; then
  wait_for 60 net_stable ring_b 2 1 2 || fail "no stable ring_b of nodes 1 and 2 after the slide"
  tail -n "+$((mark + 1))" "$work/1.adapters" >"$work/1.slide"
  heard "$work/1.slide" HB_ADAPTER_JOIN 10.250.0.2 || fail "node 1: no join of 10.250.0.2 on ring_b: $(cat "$work/1.slide")"
  heard "$work/1.slide" HB_ADAPTER_NEW_GROUP 10.250.0.2 || fail "node 1: no new group with 10.250.0.2: $(cat "$work/1.slide")"
fi
# ring_a, where node 2 has no adapter now, is not under its control (no status rows)
! zt-node 2 gsstatusc -s tpsv | grep '^Network_Name:ring_a,' >/dev/null || fail "node 2 still controls ring_a after the slide"
echo "t=$SECONDS s: node 2's eth0 slid into ring_b" >&2

# --- offset: the networks swap places; ring_a, whose membership the swap leaves alone,
# keeps its group on its nodes (ring_b's slid member may still be joining)
declare -A gid_of
for k in 1 3; do gid_of[$k]=$(group_of "$k" ring_a); done
refresh_all 6 "ring_b|1 eth1 10.250.1.1;2 eth0 10.250.0.2" "ring_a|1 eth0 10.250.0.1;3 eth0 10.250.0.3"
for k in $ZT_NODES; do
  wait_log "$k" "${from_k[$k]}" "Network ring_a slid from offset 0 to offset 1." 30 || fail "node $k: ring_a did not slide"
  log_since "$k" "${from_k[$k]}" | grep -F "Network ring_b slid from offset 1 to offset 0." >/dev/null ||
    fail "node $k: ring_b did not slide"
done
wait_for 30 net_stable ring_a 2 1 3 || fail "no stable ring_a after the swap"
for k in 1 3; do
  [ "$(group_of "$k" ring_a)" = "${gid_of[$k]}" ] || fail "node $k: ring_a's group ${gid_of[$k]} became $(group_of "$k" ring_a)"
done
kill "$client1" "$client2" 2>/dev/null || true
echo "refresh topology: ring_b added, node 3's adapter removed, node 2's slide, both networks moved ($SECONDS s)"
