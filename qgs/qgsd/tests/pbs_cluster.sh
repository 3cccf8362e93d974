#!/usr/bin/env bash
# The group broadcast layer between the nodes of a secure cluster of three, over the
# reliable messaging library (service grsv): pbs_harness on node 1 leads a meta group of
# nodes 1 to 3, gspeer pb plays the members on nodes 2 and 3 (signing with the cluster's
# key, as the library does):
#  ack       a broadcast wanting acknowledgements is decoded by both members as
#            D=1.1 G=2.1 HWM=1 LWM=0 type-4 MG-BCAST with the leader's code level in
#            byte 15; the leader's news: MGSent, then MGAck once
#  silent    node 3 keeps silent for 16 s: node 1 (tcpdump) resends the next broadcast
#            to node 3 only, the first time no sooner than 300 ms after it and then no
#            closer than 3000 ms apart, once more after 15 s, and no more once node 3
#            acknowledged
#  hack      five broadcasts that want no answer while node 3 answers none of them: the
#            fifth goes out wanting acknowledgements (kAckHack), and the leader's news
#            is MGSent alone; node 2 answers everything, so after the next such
#            broadcast the inactivity timer resends it, wanting acknowledgements, to
#            node 3 alone ("Synced")
#  nack      a NACKable broadcast refused by node 2 (gspeer pb --nack) ends at once with
#            MGSent and MGNack, node 3 keeping silent
#  interval  QGSD_REBROADCAST_NEXT_INTERVAL_MSECS=70000 is read as 60000 ms
# Order, counts and lower bounds only: no upper bound on time is asserted.
#   pbs_cluster.sh   under testhost/zt-cluster --nodes 3 (ctest pbs_cluster)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../../.." && pwd -P)
export PYTHONDONTWRITEBYTECODE=1
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "usage: pbs_cluster.sh (under testhost/zt-cluster --nodes 3)" >&2; exit 2; }
  exec "$root/tools/run" --cluster secure "$0" "$@"
fi
. "$root/qts/pam/tests/tpsv_cluster_lib.sh"
. "$here/grsv_cluster_lib.sh"
[ "$ZT_NODES" = "1 2 3" ] || fail "needs three nodes"

HARNESS=/usr/lib/zt-test/pbs_harness
PEER=/usr/lib/zt-test/gspeer
KEY=/var/ha/run/tpsv/tpsv.key
FIFO=/tmp/pbs_cluster.fifo
work=$(mktemp -d)
trap 'rc=$?; [ "$rc" -eq 0 ] || { for f in "$work"/*; do echo "--- $f"; tail -40 "$f"; done >&2; }; rm -rf "$work"' EXIT

count() { grep -c -- "$1" "$2" || true; }
has() { grep -q -- "$2" "$1"; }
# The leader's harness, with extra settings; waits for its "ready" line.
start_harness() {
  local out=$1
  shift
  zt-node 1 sh -c "rm -f $FIFO; mkfifo -m 600 $FIFO"
  zt-node 1 env QGSD_NODE_NUMBER=1 QGSD_INCARNATION_NUMBER=1 QGSD_PRM_SOCK=grsv "$@" "$HARNESS" 2,3 "$FIFO" \
    >"$out" 2>&1 &
  harness=$!
  wait_for 15 has "$out" '^ready ' || fail "no pbs_harness: $(tail -5 "$out")"
}
tell() { zt-node 1 sh -c "echo '$1' >$FIFO"; }
# A member's receive times (seconds from its start) of broadcast number N.
times_of() { sed -n "s/^pb t=\([0-9.]*\) from=1 .* HWM=$2 .*MG-BCAST.*/\1/p" "$1"; }
member() { # node file seconds [options]: gspeer pb on the node, in the background
  local k=$1 out=$2 secs=$3
  shift 3
  zt-node "$k" "$PEER" pb --key "$KEY" --me "$k" --node 1 --peer 10.250.0.1 --seconds "$secs" "$@" >"$out" 2>&1 &
  member_pid=$!
}
gone() { ! kill -0 "$1" 2>/dev/null; }

pbs_cluster_up
zt-node 1 test -s "$KEY" || fail "no key file $KEY"
echo "t=$SECONDS s: a secure group of 3 with routes" >&2

# --- ack: both members acknowledge the first broadcast
start_harness "$work/harness" QGSD_INACTIVITY_TIMER=2
level=$(sed -n 's/^ready .* level=\([0-9]*\).*/\1/p' "$work/harness")
member 2 "$work/m2a" 4
first2=$member_pid
member 3 "$work/m3a" 4
first3=$member_pid
sleep 1
tell "bcast 4"
wait_for 10 has "$work/harness" '^news MGAck(pbsgroup)' || fail "no MGAck for the first broadcast"
for f in m2a m3a; do
  has "$work/$f" "^pb t=[0-9.]* from=1 D=1.1 G=2.1 HWM=1 LWM=0 type-4 MG-BCAST DRL=$level " ||
    fail "$f did not decode the first broadcast as D=1.1 G=2.1 HWM=1 LWM=0 type-4 MG-BCAST DRL=$level"
done
sleep 1
news=$(sed -n 's/^news \(MG[A-Za-z]*\)(pbsgroup)$/\1/p' "$work/harness" | tr '\n' ' ')
[ "$news" = "MGSent MGAck " ] || fail "news of the first broadcast: '$news', not 'MGSent MGAck '"
echo "ack: decoded by both members, MGSent then MGAck once (t=$SECONDS s)" >&2

# --- silent: node 3 answers only after 16 s
wait_for 10 gone "$first2" || fail "node 2's first member did not end"
wait_for 10 gone "$first3" || fail "node 3's first member did not end"
member 2 "$work/m2" 26
second2=$member_pid
member 3 "$work/m3" 26 --silent 16
second3=$member_pid
zt-node 1 timeout 27 tcpdump -i eth0 -n -U -w - 'udp dst port 4893 and src host 10.250.0.1' \
  >"$work/n1.pcap" 2>/dev/null &
capture=$!
sleep 1
tell "bcast 4"
wait_for 30 sh -c "[ \$(grep -c '^news MGAck(pbsgroup)' '$work/harness') -ge 2 ]" ||
  fail "no MGAck for the second broadcast"
sleep 4 # a resend would have come by now: 3000 ms apart
wait_for 30 gone "$capture" || fail "the capture did not end"
has "$work/m3" "^sent pb ACK HWM=2 " || fail "node 3 never acknowledged"
mapfile -t t3 < <(times_of "$work/m3" 2)
[ "$(times_of "$work/m2" 2 | wc -l)" = 1 ] || fail "node 2 got the second broadcast more than once"
# What node 1 sent of broadcast 2, decoded: once to node 2; to node 3 a resend no
# sooner than 300 ms after the broadcast, then none closer than 3000 ms (5 ms allowed:
# a timer counts from its dispatcher pass's time, read before that pass's send), one
# after 15 s, and the last the one node 3 answered (it received as many as were sent).
python3 - "$work/n1.pcap" "${#t3[@]}" <<'PY' || fail "the resends of broadcast 2 (node 3 received ${#t3[@]})"
import struct, sys
sys.path.insert(0, "/usr/lib/zt-test")
from gswire import pb, prm
data = open(sys.argv[1], "rb").read()
assert len(data) >= 24, "no capture"
e = "<" if data[:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
nano = data[:4] in (b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d")
at, sent = 24, {2: [], 3: []}
while at + 16 <= len(data):
    sec, frac, caplen, _ = struct.unpack(e + "IIII", data[at:at + 16])
    frame = data[at + 16:at + 16 + caplen]
    at += 16 + caplen
    ihl = (frame[14] & 0x0F) * 4
    node = frame[33]
    d = prm.decode(frame[14 + ihl + 8:])
    if d.header.kind != prm.DATA:
        continue
    m = pb.Message.decode(d.data)
    if m.head.type == pb.MG_BCAST and m.head.seq == 2 and node in sent:
        sent[node].append(sec + frac / (1e9 if nano else 1e6))
assert len(sent[2]) == 1, f"to node 2: {len(sent[2])}"
t = sent[3]
assert len(t) >= 6 and len(t) == int(sys.argv[2]), f"to node 3: {len(t)}"
assert t[1] - t[0] >= 0.3, f"first resend {t[1] - t[0]:.3f} s after"
for a, b in zip(t[1:], t[2:]):
    assert b - a >= 3.0 - 0.005, f"resends {b - a:.3f} s apart"
assert t[-1] - t[0] >= 15, "none after 15 s"
print(" ".join(f"{x - t[0]:.3f}" for x in t))
PY
answered=$(sed -n 's/^sent pb ACK HWM=2 .*//p' "$work/m3" | wc -l)
last=$(tail -1 <<<"$(times_of "$work/m3" 2)")
awk -v x="$last" 'BEGIN { exit !(x >= 16) }' || fail "node 3 was sent broadcast 2 again after it answered"
[ "$answered" = 1 ] || fail "node 3 answered broadcast 2 $answered times"
echo "silent: node 1 resent to node 3 only (${#t3[@]} times), ending with its acknowledgement (t=$SECONDS s)" >&2

# --- hack: node 2 answers every broadcast, node 3 only those that want an answer
wait_for 30 gone "$second2" || fail "node 2's second member did not end"
wait_for 30 gone "$second3" || fail "node 3's second member did not end"
member 2 "$work/m2h" 15 --ack-all
third2=$member_pid
member 3 "$work/m3h" 15
third3=$member_pid
sleep 1
sent=$(count '^news MGSent(pbsgroup)' "$work/harness")
for n in 3 4 5 6 7; do
  tell "bcast 3"
  wait_for 10 has "$work/harness" "^broadcast seq=$n " || fail "broadcast $n not made"
  sleep 0.3
done
wait_for 10 has "$work/m3h" '^sent pb ACK HWM=7 ' || fail "node 3 did not answer the fifth"
for n in 3 4 5 6; do
  has "$work/m3h" "^pb t=[0-9.]* from=1 .* HWM=$n LWM=2 type-3 MG-BCAST" || fail "node 3: broadcast $n not type-3"
done
has "$work/m3h" '^pb t=[0-9.]* from=1 .* HWM=7 LWM=2 type-4 MG-BCAST' || fail "node 3: the fifth not type-4"
sleep 1
[ "$(count '^news MGSent(pbsgroup)' "$work/harness")" = $((sent + 5)) ] || fail "not five MGSent"
[ "$(count '^news MGAck(pbsgroup)' "$work/harness")" = 2 ] || fail "an MGAck for the fifth"
tell "bcast 3"
wait_for 10 has "$work/harness" 'Synced broadcast in .* HWM=8 .*type-4 MG-BCAST.*(Mcast 1 of 1 nodes): 3$' ||
  fail "no resend of broadcast 8 to node 3 alone"
wait_for 10 has "$work/m3h" '^sent pb ACK HWM=8 ' || fail "node 3 did not answer the resent broadcast 8"
[ "$(times_of "$work/m2h" 8 | wc -l)" = 1 ] || fail "node 2 got broadcast 8 more than once"
echo "hack: the fifth unanswered broadcast wanted acknowledgements, MGSent alone; Synced to node 3 (t=$SECONDS s)" >&2

# --- nack: node 2 refuses (reason 5, an unknown ack flag), node 3 says nothing
wait_for 30 gone "$third2" || fail "node 2's third member did not end"
wait_for 30 gone "$third3" || fail "node 3's third member did not end"
member 2 "$work/m2n" 6 --nack 5
member 3 "$work/m3n" 6 --silent 6
sleep 1
acks=$(count '^news MGAck(pbsgroup)' "$work/harness")
sent=$(count '^news MGSent(pbsgroup)' "$work/harness")
tell "bcast 5"
wait_for 10 has "$work/harness" '^news MGNack(pbsgroup)' || fail "no MGNack for the refused broadcast"
has "$work/m2n" '^sent pb NACK(5) HWM=9 ' || fail "node 2 did not refuse broadcast 9"
[ "$(count '^news MGSent(pbsgroup)' "$work/harness")" = $((sent + 1)) ] || fail "no MGSent before the MGNack"
sed -n 's/^news \(MG[A-Za-z]*\)(pbsgroup)$/\1/p' "$work/harness" | tail -2 | tr '\n' ' ' | grep -qx 'MGSent MGNack ' ||
  fail "the refused broadcast's news not MGSent then MGNack"
sleep 4
[ "$(count '^news MGAck(pbsgroup)' "$work/harness")" = "$acks" ] || fail "an MGAck for the refused broadcast"
[ "$(times_of "$work/m3n" 9 | wc -l)" = 1 ] || fail "the refused broadcast was resent to node 3"
echo "nack: MGSent then MGNack at the first refusal, nothing resent (t=$SECONDS s)" >&2
tell quit
wait_for 10 gone "$harness" || fail "pbs_harness did not quit"

# --- interval: a long setting is bounded
start_harness "$work/harness70" QGSD_REBROADCAST_NEXT_INTERVAL_MSECS=70000
tell "bcast 3"
wait_for 10 has "$work/harness70" 'QGSD_REBROADCAST_NEXT_INTERVAL_MSECS=60000 msecs.' ||
  fail "no interval of 60000 ms traced"
tell quit
wait_for 10 gone "$harness" || fail "pbs_harness did not quit"
echo "interval: 70000 ms read as 60000 (t=$SECONDS s)" >&2
echo "pbs_cluster: all passed (t=$SECONDS s)" >&2
