#!/usr/bin/env bash
# The group broadcast layer against a hostile or confused peer: pbs_harness on one node,
# gspeer pb on another sending what no daemon of the cluster would, signing off (a plain
# cluster of three, service grsv).
#  level     a message of level byte 11, of an unknown domain and type, gets
#            kPBImBacklevel and nothing else: the level is checked first
#  type      type 12 gets kPBUnknownMessageType
#  length    20000 bytes are dropped by the reliable messaging library and counted
#            there; the daemon goes on answering
#  sender    a datagram naming node 3 as its sender, sent from node 2's address, is
#            dropped and counted: neither node is answered
#  gime      1000 requests for the latest broadcast in one second get 1 to 200 answers
#            (at most 100 a second to one node)
#  future    a member given broadcast 1, then 3 to 2002: 1024 held ahead, the rest
#            dropped and counted; broadcast 2 then delivers 1 to 1026 once each, in order
#  alone     before any domain: a group-3 broadcast gets kPBImAPotatoe; a group-0
#            broadcast from an address outside the configuration nothing, the same from
#            node 2's own address reaches the grovel group
#  join      pbs_join_domain on a broadcast numbered 40: HWM 40, LWM 39, and its
#            acknowledgement is sent
# Order, counts and lower bounds only: no time bound is asserted.
#   pbs_peer.sh   under testhost/zt-cluster --nodes 3 (ctest pbs_peer)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../../.." && pwd -P)
export PYTHONDONTWRITEBYTECODE=1
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "usage: pbs_peer.sh (under testhost/zt-cluster --nodes 3)" >&2; exit 2; }
  exec "$root/tools/run" --cluster plain "$0" "$@"
fi
. "$root/qts/pam/tests/tpsv_cluster_lib.sh"
. "$here/grsv_cluster_lib.sh"
[ "$ZT_NODES" = "1 2 3" ] || fail "needs three nodes"

HARNESS=/usr/lib/zt-test/pbs_harness
PEER=/usr/lib/zt-test/gspeer
FIFO=/tmp/pbs_peer.fifo
OUTSIDER=10.250.0.202
PORT=4893 # the service grsv's (the harness's /etc/services), gspeer's by default
work=$(mktemp -d)
trap 'rc=$?; [ "$rc" -eq 0 ] || { for f in "$work"/*; do echo "--- $f"; tail -30 "$f"; done >&2; }; rm -rf "$work"' EXIT

count() { grep -c -- "$1" "$2" || true; }
has() { grep -q -- "$2" "$1"; }
gone() { ! kill -0 "$1" 2>/dev/null; }
# listen K OUT: gspeer pb on node K printing what comes to its port until stop_listening
# ends it; it returns once the port is bound, so that nothing sent to it later is missed
# (the peer's start takes its time on a loaded machine).
listen() {
  local k=$1 out=$2
  zt-node "$k" sh -c 'echo $$ >/tmp/pbs_peer.listener.pid; exec "$@"' listener \
    "$PEER" pb --me "$k" --node 1 --peer 10.250.0.1 sleep 100 >"$out" 2>&1 &
  listener=$! listener_node=$k
  wait_for 60 bound "$k" || fail "gspeer on node $k did not bind its port: $(tail -3 "$out")"
}
bound() { [ -n "$(zt-node "$1" ss -Hlun "sport = :$PORT")" ]; }
# udp_buffer_drops K: the datagrams node K's kernel dropped for a full receive buffer
# (RcvbufErrors; the node's network namespace has counters of its own).
udp_buffer_drops() { zt-node "$1" awk '/^Udp:/ && $2 ~ /^[0-9]+$/ {print $6}' /proc/net/snmp; }
stop_listening() {
  zt-node "$listener_node" sh -c 'kill $(cat /tmp/pbs_peer.listener.pid)'
  wait_for 60 gone "$listener" || fail "node $listener_node's listener did not end"
}
# start_harness K OUT ARGS...: pbs_harness on node K; waits for its "ready" line.
start_harness() {
  local k=$1 out=$2
  shift 2
  hnode=$k
  zt-node "$k" sh -c "rm -f $FIFO; mkfifo -m 600 $FIFO"
  zt-node "$k" env QGSD_NODE_NUMBER="$k" QGSD_INCARNATION_NUMBER=1 QGSD_PRM_SOCK=grsv "$HARNESS" "$@" "$FIFO" \
    >"$out" 2>&1 &
  harness=$!
  hout=$out
  wait_for 60 has "$out" '^ready ' || fail "no pbs_harness on node $k: $(tail -5 "$out")"
}
# Bounded: a FIFO whose reader is gone would hold the writer for ever.
tell() { zt-node "$hnode" timeout 60 sh -c "echo '$1' >$FIFO" || fail "pbs_harness on node $hnode does not read"; }
stop_harness() {
  tell quit
  wait_for 60 gone "$harness" || fail "pbs_harness did not quit"
}
# peer K OUT ARGS...: gspeer pb on node K toward the harness (node $hnode), in the foreground.
peer() {
  local k=$1 out=$2
  shift 2
  zt-node "$k" "$PEER" pb --me "$k" --node "$hnode" --peer "10.250.0.$hnode" "$@" >"$out" 2>&1 ||
    fail "gspeer on node $k: $(tail -3 "$out")"
}
# The NACK reasons node K's peer output holds, one line.
nacks() { sed -n 's/^pb t=.* NACK DRL=[0-9]*(\([A-Za-z]*\)).*/\1/p' "$1" | paste -sd' '; }
# prm_counts K: the harness's library counters (PrmDumpState's lines, of node K) into
# long (datagrams dropped for their length, from any node) and src (dropped for a sender
# that is not the address's node).
prm_counts() {
  local before
  before=$(count '^+++ Dropped short' "$hout")
  tell "prm $1"
  wait_for 60 sh -c "[ \$(grep -c '^+++ Dropped short' '$hout') -gt $before ]" || fail "no library state"
  long=$(sed -n 's/^+++ Dropped short = [0-9]*, length = \([0-9]*\),.*/\1/p' "$hout" | tail -1)
  src=$(sed -n 's/^+++ Dropped short = .*, source = \([0-9]*\),.*/\1/p' "$hout" | tail -1)
}
# layer_counts: the layer's counts from the harness's status into refused and future
# (the group's future-message cache).
layer_counts() {
  local before
  before=$(count '^counts ' "$hout")
  tell status
  wait_for 60 sh -c "[ \$(grep -c '^counts ' '$hout') -gt $before ]" || fail "no status"
  local line
  line=$(grep '^counts ' "$hout" | tail -1)
  refused=$(sed 's/.* refused=\([0-9]*\).*/\1/' <<<"$line")
  future=$(sed 's/.* future=\([0-9]*\).*/\1/' <<<"$line")
}

pbs_cluster_up
echo "t=$SECONDS s: a plain group of 3 with routes" >&2

# --- the leader: node 1 leads group 2.1 of nodes 1 to 3 in domain 1.1
start_harness 1 "$work/leader" 2,3

# level first: domain, group and type are all wrong too
peer 2 "$work/level" send 12 level=11 domain=9.9 group=7.7 sleep 2
[ "$(nacks "$work/level")" = kPBImBacklevel ] || fail "level 11: NACKs '$(nacks "$work/level")', not kPBImBacklevel alone"
peer 2 "$work/type" send 12 sleep 2
[ "$(nacks "$work/type")" = UnknownMessageType ] || fail "type 12: NACKs '$(nacks "$work/type")'"
echo "level, type: kPBImBacklevel before anything else, then kPBUnknownMessageType (t=$SECONDS s)" >&2

# length: 20000 bytes (the library's limit is the layer's 10240), then a type-12 message
# that must still be answered
prm_counts 2
long0=$long
peer 2 "$work/length" send MG-MSG size=20000 sleep 1 send 12 sleep 2
has "$work/length" '^sent pb .* plLen=20000 bytes=20032$' || fail "the 20000 bytes were not sent"
[ "$(nacks "$work/length")" = UnknownMessageType ] || fail "after 20000 bytes: NACKs '$(nacks "$work/length")'"
prm_counts 2
[ "$long" -gt "$long0" ] || fail "the 20000 bytes were not counted ($long0, $long)"
gone "$harness" && fail "pbs_harness ended"
echo "length: 20000 bytes dropped and counted, the daemon answering after it (t=$SECONDS s)" >&2

# sender: node 2 names node 3; node 3 listens on its own port
prm_counts 3
src0=$src
listen 3 "$work/sender3"
# An answer would come within the sender's 3 s, to node 2 or to node 3.
peer 2 "$work/sender2" as 3 send 12 sleep 3
stop_listening
[ -z "$(nacks "$work/sender2")$(nacks "$work/sender3")" ] || fail "a message naming node 3 sent from node 2 was answered"
prm_counts 3
[ "$src" -gt "$src0" ] || fail "the false sender was not counted ($src0, $src)"
echo "sender: node 3 named from node 2's address dropped and counted (t=$SECONDS s)" >&2

# gime: broadcast 1, wanted by nobody's acknowledgement, stays in the recovery cache
tell "bcast 3"
wait_for 60 has "$hout" '^broadcast seq=1 ' || fail "broadcast 1 not made"
peer 2 "$work/gime" send GIME seq=Nil count=1000 over=1 sleep 3
answers=$(count '^pb t=.* HWM=1 .*MG-BCAST' "$work/gime")
[ "$answers" -ge 1 ] && [ "$answers" -le 200 ] || fail "1000 requests in a second got $answers answers"
echo "gime: 1000 requests in a second, $answers answers (t=$SECONDS s)" >&2
stop_harness

# --- a member: node 2 in group 2.1 led by node 1 (played by gspeer) with node 3
start_harness 2 "$work/member" --member 1 1,3
layer_counts
refused0=$refused
# What node 2's kernel dropped for a full receive buffer never reached the layer: a member
# slowed by load or the sanitizers drains its socket slower than the burst fills it (at
# 500 a second it lost 135 of them once). The burst is paced to 200 a second, and any
# datagram the kernel still dropped is counted apart.
lost0=$(udp_buffer_drops 2)
peer 1 "$work/future" send MG-BCAST seq=1 send MG-BCAST seq=3 count=2000 over=10 sleep 1
layer_counts
lost=$(($(udp_buffer_drops 2) - lost0))
[ "$future" = 1024 ] || fail "2000 ahead left $future held, not 1024 ($lost lost in node 2's receive buffer)"
[ $((refused - refused0 + lost)) -ge 976 ] ||
  fail "2000 ahead: $((refused - refused0)) dropped and $lost lost in node 2's receive buffer, not 976"
has "$work/future" '^pb t=.* ARQ ' || fail "the member asked for nothing"
peer 1 "$work/gap" send MG-BCAST seq=2 sleep 2
wait_for 60 has "$hout" '^news MGIncoming(pbsgroup,node=1,seq=1026)' || fail "1026 not delivered"
sleep 1
delivered=$(sed -n 's/^news MGIncoming(pbsgroup,node=1,seq=\([0-9]*\))$/\1/p' "$hout")
[ "$delivered" = "$(seq 1 1026)" ] || fail "delivered: $(paste -sd' ' <<<"$delivered" | cut -c1-200)..., not 1 to 1026"
echo "future: 1024 held, the rest dropped; 1 to 1026 delivered once each in order (t=$SECONDS s)" >&2
stop_harness

# --- alone: node 1 in no domain
start_harness 1 "$work/alone" --alone
peer 2 "$work/potato" send MG-BCAST group=3.1 seq=5 sleep 2
[ "$(nacks "$work/potato")" = ImAPotatoe ] || fail "group 3 before the domain: NACKs '$(nacks "$work/potato")'"
zt-node 2 ip addr add "$OUTSIDER/32" dev eth0
prm_counts 2
src0=$src
peer 2 "$work/outsider" --bind "$OUTSIDER" send MG-BCAST group=0.1 seq=5 sleep 2
prm_counts 2
zt-node 2 ip addr del "$OUTSIDER/32" dev eth0
[ "$src" -gt "$src0" ] || fail "the outsider's datagram was not counted ($src0, $src)"
has "$hout" '^news MGIncoming(' && fail "the outsider's group-0 broadcast was delivered"
[ -z "$(nacks "$work/outsider")" ] || fail "the outsider was answered"
peer 2 "$work/insider" send MG-BCAST group=0.1 seq=5 sleep 2
wait_for 60 has "$hout" '^news MGIncoming( theGROVELgroup,node=2,seq=5)' ||
  fail "node 2's group-0 broadcast not delivered to the grovel group"
echo "alone: kPBImAPotatoe for group 3; group 0 from outside dropped, from node 2 delivered (t=$SECONDS s)" >&2

stop_harness

# join at 40: node 2 admits node 1 (the harness's join), so node 2 hears the acknowledgement
start_harness 1 "$work/join" --alone
listen 2 "$work/join2"
tell "join 40"
wait_for 60 has "$hout" '^join seq=40 domain=2.1' || fail "no join"
wait_for 60 has "$work/join2" '^pb t=.* from=1 D=2\.1 G=0\.[0-9A-Za-z]* HWM=40 .* ACK ' ||
  fail "no acknowledgement of 40 after the join"
stop_listening
tell status
wait_for 60 has "$hout" ' ZtheNameServerXY: HWM 40 LWM 39' || fail "join at 40: not HWM 40 LWM 39"
echo "join: HWM 40, LWM 39, broadcast 40 acknowledged (t=$SECONDS s)" >&2
stop_harness
echo "pbs_peer: all passed (t=$SECONDS s)" >&2
