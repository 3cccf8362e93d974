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
#  arq20     HWM 20 and LWM 15 (members that acknowledged up to 15 and then ended): an
#            ARQ from node 2 (gspeer pb) for 16 listing 18 and 19 is answered by 17 and
#            20 alone
# With "recovery" (ctest pbs_recovery) the harness runs on every node instead, the
# leader's on node 1 and the members' on nodes 2 and 3, through the real input path:
#  discard   node 2 loses broadcast 11 and its first resend (tcpdump, decoded by
#            gswire/pb.py): on 12 its selective ARQ at HWM 10 lists nothing (the list is
#            taken before 12 is held), answered by 11 and 12; on the next copy of 12 its
#            ARQ lists 12, answered by 11 alone
#  loss      300 broadcasts with 20 % of the members' input dropped (nft numgen): each
#            member's MGIncoming shows 1 to 300 once each, in order; then HWM 300 on all
#            three, LWM 300 and an empty recovery cache on node 1 (a member keeps the
#            LWM that broadcast 300 carried, and the broadcasts above it)
#  flap      node 3 cut; a broadcast that wants no answer (as the name server's insert
#            commit of a group's join is) arms node 1's inactivity timer, and node 1 is
#            told of node 3's death and of its return (the name server's news of a node
#            reported down that is alive after all) within the timer's 2 s; node 3
#            healed: past the 2 s every harness still runs (the same pids) and none
#            logged a failed assertion; node 3's reports end node 1's recovery
#            (MGRecovered of both groups) and the next broadcast reaches both members
#            and is acknowledged by them: the group whole
#  takeover  node 1's harness killed (-9), node 3's submission pending to it, node 1
#            down on node 2: node 2 leads both groups and solicits node 3, which reports
#            (kRecover) in each; MGRecovered once per group; once node 3's recovery is
#            over its submission reaches node 2, delivered there once
#  return    node 1 back on both: node 2 gives way and pings it in the name server's
#            group no more often than every 10 s, until node 1's harness, started again,
#            answers; no ping after the answer
#  daemon    grsvd on each node runs the layer: its status (gsbcast), the library's key
#            version in the long status, no failed assertion, the stop's exit 5
# With --full, the soak (not a ctest): 1000 and then 10000 broadcasts at 20 % loss, and
# rounds of leader kills and takeovers, each checked as above.
# Order, counts and lower bounds only: no upper bound on time is asserted.
#   pbs_cluster.sh [recovery | --full]   under testhost/zt-cluster --nodes 3 (ctests
#                                        pbs_cluster, pbs_recovery)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../../.." && pwd -P)
export PYTHONDONTWRITEBYTECODE=1
section=${1:-basic}
case $section in
  basic | recovery | --full) ;;
  *) echo "usage: pbs_cluster.sh [recovery | --full]" >&2; exit 2 ;;
esac
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "usage: pbs_cluster.sh [recovery | --full] (under testhost/zt-cluster --nodes 3)" >&2; exit 2; }
  export SVC_TRACE_FILE=/var/ha/log/svc.trace # the wait statuses grsv_ended reads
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
# A failure shows the end of each output (captures left out); PBS_CLUSTER_KEEP=DIR keeps
# them all there.
trap 'rc=$?; [ "$rc" -eq 0 ] || { for f in "$work"/*; do case $f in *.pcap | *.err) continue ;; esac; echo "--- $f"; tail -40 "$f"; done >&2; }
  [ -z "${PBS_CLUSTER_KEEP:-}" ] || cp -r "$work/." "$PBS_CLUSTER_KEEP"; rm -rf "$work"' EXIT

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
  wait_for 60 has "$out" '^ready ' || fail "no pbs_harness: $(tail -5 "$out")"
}
tell() { zt-node 1 sh -c "echo '$1' >$FIFO"; }
# A member's receive times (seconds from its start) of broadcast number N.
times_of() { sed -n "s/^pb t=\([0-9.]*\) from=1 .* HWM=$2 .*MG-BCAST.*/\1/p" "$1"; }
member() { # node file seconds [options]: gspeer pb on the node, in the background
  local k=$1 out=$2 secs=$3
  shift 3
  zt-node "$k" sh -c 'echo $$ >"/tmp/member.$0.pid"; exec "$@"' "$(basename "$out")" \
    "$PEER" pb --key "$KEY" --me "$k" --node 1 --peer 10.250.0.1 --seconds "$secs" "$@" >"$out" 2>&1 &
  member_pid=$!
}
# stop_member K FILE: ends the member of node K that writes FILE.
stop_member() { zt-node "$1" sh -c "kill \$(cat /tmp/member.$(basename "$2").pid)"; }
# bound K: a member's port on node K is bound (what the leader sends from then on reaches it).
bound() { [ -n "$(zt-node "$1" ss -Hlun 'sport = :4893')" ]; }
# members_bound SECTION: both members' ports bound (a loaded machine may take more than a
# second to start one, and what the leader sent before would be lost to it).
members_bound() { wait_for 60 bound 2 && wait_for 60 bound 3 || fail "$1: the members did not bind their ports"; }
# acked FILE N: the member acknowledged broadcast N.
acked() { has "$1" "^sent pb ACK HWM=$2 "; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# ---- the harness on every node (recovery, --full) ----
PIDFILE=/tmp/pbs_harness.pid
LOSS="udp dport 4893 numgen random mod 100 < 20 counter drop"
# run_node K OUT ARGS...: pbs_harness on node K (its pid in PIDFILE there) with ARGS
# before the FIFO, HARNESS_ENV added to its settings; waits for its "ready" line.
run_node() {
  local k=$1 out=$2
  shift 2
  zt-node "$k" sh -c "rm -f $FIFO; mkfifo -m 600 $FIFO"
  # shellcheck disable=SC2086
  zt-node "$k" env QGSD_NODE_NUMBER="$k" QGSD_PRM_SOCK=grsv ${HARNESS_ENV:-} \
    sh -c 'echo $$ >'"$PIDFILE"'; exec "$@"' pbs_harness "$HARNESS" "$@" "$FIFO" >"$out" 2>&1 &
  pids[$k]=$!
  wait_for 60 has "$out" '^ready ' || fail "no pbs_harness on node $k: $(tail -5 "$out")"
}
declare -A pids
tell_on() { zt-node "$1" sh -c "echo '$2' >$FIFO"; }
kill_node() { zt-node "$1" sh -c "kill -9 \$(cat $PIDFILE)"; }
# The three harnesses: node 1 leads, nodes 2 and 3 are members; their output in
# $work/hK.ROUND.
# A lost broadcast that wants acknowledgements is resent after 300 ms, not 3 s, and the
# last one of a run after 2 s of quiet: the loss runs take seconds, not minutes.
TRIO_ENV="QGSD_INACTIVITY_TIMER=2 QGSD_REBROADCAST_NEXT_INTERVAL_MSECS=300"
trio() {
  HARNESS_ENV=$TRIO_ENV run_node 1 "$work/h1.$1" 2,3
  HARNESS_ENV=$TRIO_ENV run_node 2 "$work/h2.$1" --member 1 1,3
  HARNESS_ENV=$TRIO_ENV run_node 3 "$work/h3.$1" --member 1 1,2
}
# The numbers of node K's deliveries from node N in its output file, one line.
delivered() { sed -n "s/^news MGIncoming(pbsgroup,node=$2,seq=\([0-9]*\))\$/\1/p" "$1" | paste -sd' '; }
# Its status line of the group, after a "status" told (the last one).
status_of() { grep ' pbsgroup: HWM ' "$1" | tail -1; }
# The broadcast layer's messages in a capture, one a line: "T SRC DST TYPE G=GROUP
# HWM=SEQ ack=MODE [LIST]" (T in seconds, SRC and DST node numbers from the addresses).
decode_pcap() {
  python3 - "$1" <<'PY'
import sys
sys.path.insert(0, "/usr/lib/zt-test")
from gswire import pb, pcap
for t, src, dst, m in pcap.broadcast_layer(sys.argv[1]):
    h = m.head
    extra = " [" + " ".join(map(str, m.numbers())) + "]" if h.type in pb.SEQUENCE_LISTS else ""
    print(f"{t:.6f} {src} {dst} {pb.TYPE_NAMES[h.type]}"
          f" G={h.group_num} HWM={h.seq} ack={h.ack}{extra}")
PY
}
# capture K FILE SECONDS FILTER: tcpdump on node K in the background ($capture), once it
# listens; stop_capture K FILE ends it sooner (SIGINT). Immediate mode: each datagram is
# written as it comes, none left in a buffer the end would lose.
capture() {
  local pidfile
  pidfile=/tmp/capture.$(basename "$2").pid
  zt-node "$1" sh -c 'echo $$ >'"$pidfile"'; exec timeout "$@"' capture "$3" tcpdump --immediate-mode -i eth0 -n -U -w - "$4" \
    >"$2" 2>"$2.err" &
  capture=$!
  wait_for 60 has "$2.err" 'listening on' || fail "no tcpdump on node $1: $(cat "$2.err")"
}
stop_capture() { zt-node "$1" sh -c "kill -INT \$(cat /tmp/capture.$(basename "$2").pid)"; }
# 1 to N in order, once each (N given), as the numbers line says.
in_order() { [ "$1" = "$(seq -s' ' 1 "$2")" ]; }

# --- arq20: HWM 20, LWM 15, an ARQ for 16 listing 18 and 19
arq20() {
  start_harness "$work/arq20"
  level=$(sed -n 's/^ready .* level=\([0-9]*\).*/\1/p' "$work/arq20")
  # The members acknowledge 1 to 15, then leave: 16 to 20 go unanswered. They end on the
  # state, not after a time: a loaded machine stretches their start and the burst.
  member 2 "$work/a2" 100 --ack-all
  local m2=$member_pid
  member 3 "$work/a3" 100 --ack-all
  local m3=$member_pid
  members_bound arq20
  tell "burst 15 4"
  wait_for 30 has "$work/arq20" '^burst done' || fail "arq20: the first 15 broadcasts not made"
  wait_for 60 acked "$work/a2" 15 && wait_for 60 acked "$work/a3" 15 || fail "arq20: 15 not acknowledged by both"
  stop_member 2 "$work/a2"
  stop_member 3 "$work/a3"
  wait_for 60 gone "$m2" && wait_for 60 gone "$m3" || fail "arq20: the members did not end"
  tell "burst 5 3"
  wait_for 60 has "$work/arq20" '^broadcast seq=20 ' || fail "arq20: broadcast 20 not made"
  tell status
  wait_for 60 has "$work/arq20" '^counts ' || fail "arq20: no status"
  status_of "$work/arq20" | grep -q ' pbsgroup: HWM 20 LWM 15 weAreTheGL' ||
    fail "arq20: not HWM 20 LWM 15: $(status_of "$work/arq20")"
  zt-node 2 "$PEER" pb --key "$KEY" --me 2 --node 1 --peer 10.250.0.1 --level "$level" \
    send ARQ seq=16 list=18,19 sleep 2 >"$work/a2q" 2>&1 || fail "arq20: gspeer pb failed"
  local got
  got=$(sed -n 's/^pb t=[0-9.]* from=1 D=1.1 G=2.1 HWM=\([0-9]*\) .*MG-BCAST.*/\1/p' "$work/a2q" | sort -nu | paste -sd' ')
  [ "$got" = "17 20" ] || fail "arq20: the ARQ for 16 listing 18 and 19 got broadcasts '$got', not '17 20'"
  tell quit
  wait_for 60 gone "$harness" || fail "pbs_harness did not quit"
  echo "arq20: an ARQ for 16 listing 18 and 19 at HWM 20 LWM 15 got 17 and 20 (t=$SECONDS s)" >&2
}

# --- discard: node 2 loses broadcast 11 and its first resend
discard() {
  tell_on 2 "discard 11"
  tell_on 2 "discard 11"
  wait_for 60 sh -c "[ \$(grep -c '^discard 11' '$work/h2.r') = 2 ]" || fail "discard: not told"
  capture 2 "$work/d2.pcap" 8 'udp dst port 4893 and src host 10.250.0.2 and dst host 10.250.0.1'
  local c2=$capture
  capture 1 "$work/d1.pcap" 8 'udp dst port 4893 and src host 10.250.0.1 and dst host 10.250.0.2'
  local c1=$capture
  tell_on 1 "burst 11 3"
  wait_for 60 has "$work/h1.r" '^burst done' || fail "discard: broadcasts 1 to 11 not made"
  # The library drops a signed datagram it has seen before, and node 2's library did see
  # 11 (it was lost above it): a resend sealed in a later second differs.
  sleep 1.2
  tell_on 1 "bcast 3"
  wait_for 60 has "$work/h2.r" '^news MGIncoming(pbsgroup,node=1,seq=12)$' || fail "discard: node 2 never delivered 12"
  [ "$(count '^discarded seq=11 node=1' "$work/h2.r")" = 2 ] || fail "discard: broadcast 11 not lost twice"
  wait_for 60 gone "$c1" && wait_for 60 gone "$c2" || fail "discard: the captures did not end"
  in_order "$(delivered "$work/h2.r" 1)" 12 || fail "discard: node 2 delivered '$(delivered "$work/h2.r" 1)'"
  decode_pcap "$work/d2.pcap" >"$work/d2"
  decode_pcap "$work/d1.pcap" >"$work/d1"
  # 12 held: an ARQ whose list was taken before 12 was held, answered by 11 and 12; the
  # resent 11 lost again, a later copy of 12 (the inactivity timer's) makes the ARQ that
  # lists 12, answered by 11 alone.
  python3 - "$work/d2" "$work/d1" <<'PY' || fail "discard: the ARQs of node 2 and their answers"
import sys
arqs = [l.split() for l in open(sys.argv[1]) if " ARQ " in l]
sent = [l.split() for l in open(sys.argv[2]) if " MG-BCAST G=2 " in l]
got = [(a[5], " ".join(a[7:])) for a in arqs]
assert got == [("HWM=10", "[]"), ("HWM=10", "[12]")], f"ARQs {got}"
def answers(after, before):
    return [s[5] for s in sent if after < float(s[0]) < before and s[6] == "ack=3"]
first = answers(float(arqs[0][0]), float(arqs[1][0]))
assert sorted(first) == ["HWM=11", "HWM=12"], f"answers to the first ARQ {first}"
second = answers(float(arqs[1][0]), 1e12)
assert second == ["HWM=11"], f"answers to the ARQ listing 12 {second}"
PY
  echo "discard: node 2's ARQs at 10 listed nothing, then 12; node 1 answered 11 and 12, then 11 alone (t=$SECONDS s)" >&2
}

# --- loss ROUND N: broadcasts up to N at 20 % loss on both members' input, the last one
# wanting acknowledgements
loss() {
  local round=$1 n=$2 from k bursts
  from=$(($(sed -n 's/^broadcast seq=\([0-9]*\) .*/\1/p' "$work/h1.$round" | tail -1) + 0))
  bursts=$(count '^burst done' "$work/h1.$round")
  if [ "$from" = 0 ]; then
    # A member takes the first broadcast it gets as its start: the first goes before the
    # loss.
    tell_on 1 "bcast 4"
    for k in 2 3; do
      wait_for 60 has "$work/h$k.$round" '^news MGIncoming(pbsgroup,node=1,seq=1)$' || fail "loss: node $k missed broadcast 1"
    done
    wait_for 60 has "$work/h1.$round" '^news MGAck(pbsgroup)' || fail "loss: no MGAck for broadcast 1"
    from=1
  fi
  for k in 2 3; do node_nft "$k" "$LOSS"; done
  local acks
  acks=$(count '^news MGAck(pbsgroup)' "$work/h1.$round")
  tell_on 1 "burst $((n - from - 1)) 3"
  wait_for $((n / 2 + 60)) sh -c "[ \$(grep -c '^burst done' '$work/h1.$round') -gt $bursts ]" ||
    fail "loss: the burst did not end"
  tell_on 1 "bcast 4"
  wait_for 60 has "$work/h1.$round" "^broadcast seq=$n " || fail "loss: broadcast $n not made"
  for k in 2 3; do
    wait_for 60 has "$work/h$k.$round" "^news MGIncoming(pbsgroup,node=1,seq=$n)\$" || fail "loss: node $k never delivered $n"
  done
  acked() { [ "$(count '^news MGAck(pbsgroup)' "$work/h1.$round")" -gt "$acks" ]; }
  wait_for 30 acked || fail "loss: no MGAck for $n"
  local dropped
  for k in 2 3; do
    dropped=$(counter_packets "$k" numgen)
    zt-node "$k" nft flush table inet zt
    in_order "$(delivered "$work/h$k.$round" 1)" "$n" ||
      fail "loss: node $k did not deliver 1 to $n once each in order: $(delivered "$work/h$k.$round" 1 |
        tr ' ' '\n' | awk '$1 != NR { print "number " NR " was " $1; exit }')"
    echo "loss: node $k delivered 1 to $n in order, $dropped datagrams dropped" >&2
    [ "$dropped" -gt 0 ] || fail "loss: nothing dropped on node $k"
  done
  sleep 1
  for k in 1 2 3; do
    tell_on "$k" status
    tell_on "$k" caches
  done
  # The leader's marks are both N; a member learns the leader's LWM from its next
  # message, so it keeps the one broadcast N carried, and the cache above it.
  local lwm cached
  for k in 1 2 3; do
    wait_for 60 has "$work/h$k.$round" '^caches ' || fail "loss: no status on node $k"
    lwm=$n
    [ "$k" = 1 ] || lwm=$(sed -n "s/.*Node 1 sent us .*(D=1.1 G=2.1 HWM=$n LWM=\([0-9]*\) .*MG-BCAST.*/\1/p" "$work/h$k.$round" | tail -1)
    status_of "$work/h$k.$round" | grep -q " pbsgroup: HWM $n LWM $lwm " ||
      fail "loss: node $k not at HWM $n LWM $lwm: $(status_of "$work/h$k.$round")"
    cached=$(grep '^caches ' "$work/h$k.$round" | tail -1)
    [[ $cached == "caches recovery=$((n - lwm)) future=0 "* ]] || fail "loss: node $k's caches: $cached (LWM $lwm)"
  done
  echo "loss: HWM $n on all three, LWM $n and an empty recovery cache on node 1 (t=$SECONDS s)" >&2
}

# --- flap ROUND: node 3 cut and healed, down and back on node 1, within the inactivity
# interval after a broadcast that wants no answer
flap() {
  local round=$1 hwm k acks
  hwm=$(sed -n 's/^broadcast seq=\([0-9]*\) .*/\1/p' "$work/h1.$round" | tail -1)
  # The three lines in one write: the news follows the broadcast at once, well within
  # the timer's 2 s however loaded the machine.
  zt-cut 3
  zt-node 1 sh -c "printf 'bcast 3\nnode_down 3\nnode_undown 3\n' >$FIFO"
  zt-cut -u 3
  wait_for 60 has "$work/h1.$round" "^broadcast seq=$((hwm + 1)) " || fail "flap: node 1 did not broadcast $((hwm + 1))"
  wait_for 60 has "$work/h1.$round" '^node_undown 3$' || fail "flap: node 1 not told"
  # Past the timer's 2 s: the leader used to end here.
  sleep 4
  for k in 1 2 3; do
    kill -0 "${pids[$k]}" 2>/dev/null || fail "flap: node $k's harness ended: $(tail -3 "$work/h$k.$round")"
    ! has "$work/h$k.$round" 'Failed assertion' || fail "flap: node $k: $(grep 'Failed assertion' "$work/h$k.$round")"
  done
  for g in pbsgroup ZtheNameServerXY; do
    wait_for 60 has "$work/h1.$round" "^news MGRecovered($g)\$" || fail "flap: node 3's report did not end the recovery of $g"
  done
  tell_on 1 recovered
  acks=$(count '^news MGAck(pbsgroup)' "$work/h1.$round")
  tell_on 1 "bcast 4"
  for k in 2 3; do
    wait_for 60 has "$work/h$k.$round" "^news MGIncoming(pbsgroup,node=1,seq=$((hwm + 2)))\$" ||
      fail "flap: node $k did not deliver $((hwm + 2))"
  done
  acked() { [ "$(count '^news MGAck(pbsgroup)' "$work/h1.$round")" -gt "$acks" ]; }
  wait_for 60 acked || fail "flap: no MGAck for $((hwm + 2))"
  echo "flap: node 3 cut, down, healed and back within node 1's inactivity interval; every harness runs on, the group whole (t=$SECONDS s)" >&2
}

# --- takeover ROUND: node 1 killed with node 3's submission pending to it
takeover() {
  local round=$1 hwm k
  hwm=$(sed -n 's/^broadcast seq=\([0-9]*\) .*/\1/p' "$work/h1.$round" | tail -1)
  capture 2 "$work/t2.$round.pcap" 30 'udp port 4893'
  local c2=$capture
  kill_node 1
  wait_for 60 gone "${pids[1]}" || fail "takeover: node 1's harness did not end"
  tell_on 3 "submit 16"
  wait_for 60 has "$work/h3.$round" '^submit size=16$' || fail "takeover: node 3 did not submit"
  # Node 2 alone hears of the death first: it solicits node 3, which still follows node
  # 1 and answers the new leader of our group only.
  tell_on 2 "node_down 1"
  wait_for 60 has "$work/h2.$round" '^news MGRecovered(pbsgroup)$' || fail "takeover: no MGRecovered on node 2"
  tell_on 3 "node_down 1"
  wait_for 60 has "$work/h2.$round" '^news MGRecovered(ZtheNameServerXY)$' ||
    fail "takeover: no MGRecovered of the name server's group on node 2"
  for k in 2 3; do tell_on "$k" recovered; done
  wait_for 60 has "$work/h2.$round" '^news MGIncoming(pbsgroup,node=3,seq=' ||
    fail "takeover: node 3's submission never reached node 2"
  # The new leader's broadcast answers the submission.
  tell_on 2 "bcast 4"
  wait_for 60 has "$work/h2.$round" "^broadcast seq=$((hwm + 1)) " || fail "takeover: node 2 did not broadcast $((hwm + 1))"
  wait_for 60 has "$work/h3.$round" "^news MGIncoming(pbsgroup,node=2,seq=$((hwm + 1)))\$" ||
    fail "takeover: node 3 did not deliver node 2's broadcast $((hwm + 1))"
  stop_capture 2 "$work/t2.$round.pcap"
  wait_for 40 gone "$c2" || fail "takeover: the capture did not end"
  decode_pcap "$work/t2.$round.pcap" >"$work/t2.$round"
  for g in 0 2; do
    grep -q " 2 3 SOLICIT-RECOVER G=$g " "$work/t2.$round" || fail "takeover: node 2 did not solicit node 3 in group $g"
    grep -q " 3 2 RECOVER G=$g " "$work/t2.$round" || fail "takeover: node 3 did not report to node 2 in group $g"
  done
  echo "takeover: node 2 led, solicited node 3 and collected its reports (t=$SECONDS s)" >&2
}

# --- once ROUND: what must have happened once by the end of a round
once() {
  local round=$1 g
  for g in pbsgroup ZtheNameServerXY; do
    [ "$(count "^news MGRecovered($g)\$" "$work/h2.$round")" = 1 ] || fail "MGRecovered($g) not once on node 2"
    [ "$(count "^news MGRecovered($g)\$" "$work/h3.$round")" = 0 ] || fail "MGRecovered($g) on node 3, a member"
  done
  [ "$(count '^news MGIncoming(pbsgroup,node=3,seq=' "$work/h2.$round")" = 1 ] ||
    fail "node 3's submission delivered $(count '^news MGIncoming(pbsgroup,node=3,' "$work/h2.$round") times on node 2"
}

# --- return: node 1 back, its harness started again between node 2's first two pings
return_of_the_leader() {
  capture 2 "$work/p2.pcap" 24 'udp port 4893 and host 10.250.0.1'
  local c2=$capture
  for k in 2 3; do tell_on "$k" "node_undown 1"; done
  wait_for 60 has "$work/h2.r" '^node_undown 1$' || fail "return: node 2 not told"
  sleep 3
  run_node 1 "$work/h1.back" 2,3
  wait_for 40 gone "$c2" || fail "return: the capture did not end"
  decode_pcap "$work/p2.pcap" >"$work/p2"
  python3 - "$work/p2" <<'PY' || fail "return: the pings of node 2 ($(grep -c ' 2 1 PING G=0' "$work/p2") in group 0)"
import sys
pings, answers = [], []
for line in open(sys.argv[1]):
    t, src, dst, kind, group = line.split()[:5]
    if group == "G=0" and (src, dst, kind) == ("2", "1", "PING"):
        pings.append(float(t))
    if group == "G=0" and (src, dst, kind) == ("1", "2", "PING-RSP"):
        answers.append(float(t))
assert len(pings) >= 2, f"{len(pings)} pings"
assert answers, "no answer"
for a, b in zip(pings, pings[1:]):
    assert b - a >= 10 - 0.005, f"pings {b - a:.3f} s apart"
assert pings[-1] < answers[0], "a ping after the answer"
assert pings[-1] >= answers[0] - 1, "the answer was not to the last ping"
PY
  echo "return: node 2 gave way and pinged node 1 every 10 s until its answer (t=$SECONDS s)" >&2
}

# --- daemon: grsvd's name server starts the layer over the library (the harnesses gone)
daemon() {
  local k status
  start_grsv
  for k in $ZT_NODES; do
    layer() { zt-node "$1" gsbcast -s grsv 2>&1 | grep -q ' ZtheNameServerXY: HWM '; }
    wait_for 30 layer "$k" || fail "daemon: node $k's grsvd shows no status of the layer: $(zt-node "$k" gsbcast -s grsv 2>&1 | tail -3)"
    status=$(zt-node "$k" svcls -l -s grsv 2>&1)
    grep -q "^DCE security is employed. Key version is [0-9]" <<<"$status" || fail "daemon: node $k's grsvd does not sign: $status"
    no_assert_logged "$k" || fail "daemon: node $k's grsvd logged a failed assertion"
  done
  zt-node 1 svcdown -s grsv >/dev/null
  stopped() { [ "$(exit_code 1)" = 5 ]; }
  wait_for 30 stopped || fail "daemon: node 1's grsvd did not stop with 5 (wait status [$(grsv_ended 1)])"
  echo "daemon: each grsvd runs the layer, signed; stopped with 5 (t=$SECONDS s)" >&2
}

recovery() {
  trio r
  discard
  loss r 300
  flap r
  takeover r
  return_of_the_leader
  once r
  quit_all 1 2 3
  daemon
  echo "pbs_recovery: all passed (t=$SECONDS s)" >&2
}

quit_all() {
  local k
  for k in "$@"; do tell_on "$k" quit; done
  for k in "$@"; do wait_for 60 gone "${pids[$k]}" || fail "node $k's harness did not quit"; done
}

# The soak: rounds of broadcasts at 20 % loss, each ended by the leader's kill and the
# takeover (a fresh trio each round).
soak() {
  local round n
  for round in 1 2 3 4 5 6; do
    case $round in 1) n=1000 ;; 2) n=10000 ;; *) n=500 ;; esac
    trio "s$round"
    loss "s$round" "$n"
    takeover "s$round"
    once "s$round"
    quit_all 2 3
    echo "soak: round $round ($n broadcasts, a takeover) passed (t=$SECONDS s)" >&2
  done
  echo "pbs_cluster --full: all passed (t=$SECONDS s)" >&2
}

pbs_cluster_up
zt-node 1 test -s "$KEY" || fail "no key file $KEY"
echo "t=$SECONDS s: a secure group of 3 with routes" >&2
case $section in
  recovery) recovery; exit 0 ;;
  --full) soak; exit 0 ;;
esac

# --- ack: both members acknowledge the first broadcast
start_harness "$work/harness" QGSD_INACTIVITY_TIMER=2
level=$(sed -n 's/^ready .* level=\([0-9]*\).*/\1/p' "$work/harness")
member 2 "$work/m2a" 4
first2=$member_pid
member 3 "$work/m3a" 4
first3=$member_pid
members_bound ack
tell "bcast 4"
wait_for 60 has "$work/harness" '^news MGAck(pbsgroup)' || fail "no MGAck for the first broadcast"
for f in m2a m3a; do
  has "$work/$f" "^pb t=[0-9.]* from=1 D=1.1 G=2.1 HWM=1 LWM=0 type-4 MG-BCAST DRL=$level " ||
    fail "$f did not decode the first broadcast as D=1.1 G=2.1 HWM=1 LWM=0 type-4 MG-BCAST DRL=$level"
done
sleep 1
news=$(sed -n 's/^news \(MG[A-Za-z]*\)(pbsgroup)$/\1/p' "$work/harness" | tr '\n' ' ')
[ "$news" = "MGSent MGAck " ] || fail "news of the first broadcast: '$news', not 'MGSent MGAck '"
echo "ack: decoded by both members, MGSent then MGAck once (t=$SECONDS s)" >&2

# --- silent: node 3 answers only after 16 s
wait_for 60 gone "$first2" || fail "node 2's first member did not end"
wait_for 60 gone "$first3" || fail "node 3's first member did not end"
# The capture first: node 3's silence counts from its member's start, which the
# broadcast must follow closely for the resends to span more than 15 s of it.
capture 1 "$work/n1.pcap" 30 'udp dst port 4893 and src host 10.250.0.1'
member 2 "$work/m2" 26
second2=$member_pid
member 3 "$work/m3" 26 --silent 16
second3=$member_pid
members_bound silent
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
assert t[-1] - t[0] >= 15 - 5 * 0.005, "none after 15 s"  # five gaps, each with its 5 ms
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
members_bound hack
sent=$(count '^news MGSent(pbsgroup)' "$work/harness")
for n in 3 4 5 6 7; do
  tell "bcast 3"
  wait_for 60 has "$work/harness" "^broadcast seq=$n " || fail "broadcast $n not made"
  sleep 0.3
done
wait_for 60 has "$work/m3h" '^sent pb ACK HWM=7 ' || fail "node 3 did not answer the fifth"
for n in 3 4 5 6; do
  has "$work/m3h" "^pb t=[0-9.]* from=1 .* HWM=$n LWM=2 type-3 MG-BCAST" || fail "node 3: broadcast $n not type-3"
done
has "$work/m3h" '^pb t=[0-9.]* from=1 .* HWM=7 LWM=2 type-4 MG-BCAST' || fail "node 3: the fifth not type-4"
sleep 1
[ "$(count '^news MGSent(pbsgroup)' "$work/harness")" = $((sent + 5)) ] || fail "not five MGSent"
[ "$(count '^news MGAck(pbsgroup)' "$work/harness")" = 2 ] || fail "an MGAck for the fifth"
tell "bcast 3"
wait_for 60 has "$work/harness" 'Synced broadcast in .* HWM=8 .*type-4 MG-BCAST.*(Mcast 1 of 1 nodes): 3$' ||
  fail "no resend of broadcast 8 to node 3 alone"
wait_for 60 has "$work/m3h" '^sent pb ACK HWM=8 ' || fail "node 3 did not answer the resent broadcast 8"
[ "$(times_of "$work/m2h" 8 | wc -l)" = 1 ] || fail "node 2 got broadcast 8 more than once"
echo "hack: the fifth unanswered broadcast wanted acknowledgements, MGSent alone; Synced to node 3 (t=$SECONDS s)" >&2

# --- nack: node 2 refuses (reason 5, an unknown ack flag), node 3 says nothing
wait_for 30 gone "$third2" || fail "node 2's third member did not end"
wait_for 30 gone "$third3" || fail "node 3's third member did not end"
member 2 "$work/m2n" 6 --nack 5
fourth2=$member_pid
member 3 "$work/m3n" 6 --silent 6
fourth3=$member_pid
members_bound nack
acks=$(count '^news MGAck(pbsgroup)' "$work/harness")
sent=$(count '^news MGSent(pbsgroup)' "$work/harness")
tell "bcast 5"
wait_for 60 has "$work/harness" '^news MGNack(pbsgroup)' || fail "no MGNack for the refused broadcast"
has "$work/m2n" '^sent pb NACK(5) HWM=9 ' || fail "node 2 did not refuse broadcast 9"
[ "$(count '^news MGSent(pbsgroup)' "$work/harness")" = $((sent + 1)) ] || fail "no MGSent before the MGNack"
sed -n 's/^news \(MG[A-Za-z]*\)(pbsgroup)$/\1/p' "$work/harness" | tail -2 | tr '\n' ' ' | grep -qx 'MGSent MGNack ' ||
  fail "the refused broadcast's news not MGSent then MGNack"
sleep 4
[ "$(count '^news MGAck(pbsgroup)' "$work/harness")" = "$acks" ] || fail "an MGAck for the refused broadcast"
[ "$(times_of "$work/m3n" 9 | wc -l)" = 1 ] || fail "the refused broadcast was resent to node 3"
# arq20's members bind the same ports: while these live, theirs would fail to.
wait_for 30 gone "$fourth2" || fail "node 2's fourth member did not end"
wait_for 30 gone "$fourth3" || fail "node 3's fourth member did not end"
echo "nack: MGSent then MGNack at the first refusal, nothing resent (t=$SECONDS s)" >&2
tell quit
wait_for 60 gone "$harness" || fail "pbs_harness did not quit"

# --- interval: a long setting is bounded
start_harness "$work/harness70" QGSD_REBROADCAST_NEXT_INTERVAL_MSECS=70000
tell "bcast 3"
wait_for 60 has "$work/harness70" 'QGSD_REBROADCAST_NEXT_INTERVAL_MSECS=60000 msecs.' ||
  fail "no interval of 60000 ms traced"
tell quit
wait_for 60 gone "$harness" || fail "pbs_harness did not quit"
echo "interval: 70000 ms read as 60000 (t=$SECONDS s)" >&2
arq20
echo "pbs_cluster: all passed (t=$SECONDS s)" >&2
