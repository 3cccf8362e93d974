#!/usr/bin/env bash
# Meta groups formed by the insert protocol on a cluster of four: gsd_harness in grsvd's
# place on nodes 1 to 3, the interim name server's lookups from
# QGSD_STANDIN_LOOKUP=g1=7.2@1,g2=3.1@1,g3=5.1@4 (g3 led by gspeer mg on node 4):
#  join      join g1 on node 1, then 2, then 3: node 1's callback SelfInsertedCallback(1,1),
#            the others' SelfInsertedCallback(1,0), the leader's MetaGroupInsertDone of
#            each; gsmetagroups -s grsv shows "7.2 g1: 1 2 3" (or 1 3 2) on all three
#  batch     node 1 leads g2; gspeer mg on node 4 asks to join and holds its answer to
#            the phase 1 for 3 s, meanwhile nodes 3 and 2 ask: their two requests go
#            into one phase 1, new nodes "2 3" (tcpdump on node 1: the phase 1s of g2
#            list new nodes 4, then 2 3); gspeer read the commit; g2 is "1 4 2 3"
#  hostile   gspeer mg sends the leader of g1 what no member sends (a phase 1 listing
#            node 5000, one whose counts pass its length, a commit with no phase open,
#            a type past 9), and, as the leader of g3 that node 3 asks to join, the
#            same as broadcasts: each dropped, the drops counted in the trace, and node
#            1 serves gsmetagroups on, g1 and g2 as they were
#  bcast     a kResponseRequired broadcast of 1 KB in g1 from its leader: BroadcastSent
#            on node 1, IncomingMessage(bytes=1024) on nodes 2 and 3, the group free again
# With --full, the soak (not a ctest): node 1's grsv stopped before node 2 joins g4
# (5.2@1), node 1's topology daemon then simulating its death (47 s); node 1's harness
# started again and joined, node 2's join watchdog resubmits once and the join goes through.
# Order and counts only: no time bound is asserted.
#   groups_cluster.sh [--full]   under testhost/zt-cluster --nodes 4 (ctest groups_cluster)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../../.." && pwd -P)
export PYTHONDONTWRITEBYTECODE=1
mode=${1:-basic}
case $mode in
  basic | --full) ;;
  *) echo "usage: groups_cluster.sh [--full]" >&2; exit 2 ;;
esac
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "usage: groups_cluster.sh [--full] (under testhost/zt-cluster --nodes 4)" >&2; exit 2; }
  export TPSV_WITH_GRSV=0 # the harnesses are started here, after the start-up deaths
  export SVC_TRACE_FILE=/var/ha/log/svc.trace
  exec "$root/tools/run" --cluster "$0" "$@"
fi
. "$root/qts/pam/tests/tpsv_cluster_lib.sh"
. "$here/grsv_cluster_lib.sh"
[ "$ZT_NODES" = "1 2 3 4" ] || fail "needs four nodes"

HARNESS=/usr/lib/zt-test/gsd_harness
PEER=/usr/lib/zt-test/gspeer
SOCKET=/var/ha/soc/grsv/harness
LOOKUP="QGSD_STANDIN_LOOKUP=g1=7.2@1,g2=3.1@1,g3=5.1@4,g4=5.2@1"
work=$(mktemp -d)
# A failure shows the end of each output and of the harnesses' logs (captures left out);
# GROUPS_CLUSTER_KEEP=DIR keeps them all there.
trap 'rc=$?; set +e; [ "$rc" -eq 0 ] || { for f in "$work"/*; do case $f in *.pcap | *.err) continue ;; esac
  echo "--- $f"; tail -30 "$f"; done; for k in 1 2 3; do echo "--- grsv $k"; grsv_log "$k" | tail -40; done; } >&2
  [ -z "${GROUPS_CLUSTER_KEEP:-}" ] || cp -r "$work/." "$GROUPS_CLUSTER_KEEP"; rm -rf "$work"' EXIT

# cmd K LINE...: the lines to node K's harness, its answers back.
cmd() {
  local k=$1
  shift
  printf '%s\n' "$@" | zt-node "$k" socat -t 2 - "UNIX-CONNECT:$SOCKET"
}
# listen K: a client of node K's harness kept open; the callbacks it prints in $work/cbK.
listen() {
  sleep infinity 2>/dev/null | zt-node "$1" socat - "UNIX-CONNECT:$SOCKET" >"$work/cb$1" 2>&1 &
}
has() { grep -qF -- "$2" "$1"; }
count() { grep -cF -- "$2" "$1" || true; }
callback() { wait_for "$1" has "$work/cb$2" "callback $3"; }
meta() { zt-node "$1" gsmetagroups -s grsv; }
meta_has() { meta "$1" | grep -qF -- "$2"; }
# The nodes of a group in node K's gsmetagroups, as "ID NAME: NODES".
members() { meta "$1" | grep -o "$2 $3: [0-9 ]*" | sed 's/ *$//' || true; }
ups_are() { [ "$(grsv_ups "$1")" = "$2" ]; }
# capture K FILE: tcpdump on node K of the library's datagrams it sends ($capture), once
# it listens; stop_capture K FILE ends it (SIGINT).
capture() {
  local pidfile
  pidfile=/tmp/capture.$(basename "$2").pid
  zt-node "$1" sh -c 'echo $$ >'"$pidfile"'; exec "$@"' capture tcpdump --immediate-mode -i eth0 -n -U -w - \
    "udp port 4893 and src host 10.250.0.$1" >"$2" 2>"$2.err" &
  capture=$!
  wait_for 10 has "$2.err" 'listening on' || fail "no tcpdump on node $1: $(cat "$2.err")"
}
stop_capture() { zt-node "$1" sh -c "kill -INT \$(cat /tmp/capture.$(basename "$2").pid)"; }
gone() { ! kill -0 "$1" 2>/dev/null; }
decoded() { python3 "$here/gswire/pcap.py" "$1"; }
harnesses_up() {
  local k
  for k in "$@"; do
    grsv_wait 90 "$k" "gsd_harness: commands on $SOCKET" || fail "node $k: the harness opened no command socket"
    # The name server's group holds every node the topology daemon reports, node 4's too.
    wait_for 60 ups_are "$k" "1 2 3 4" || fail "node $k's name server knows nodes [$(grsv_ups "$k")], not 1 to 4"
    listen "$k"
  done
}

end_startup_deaths
command -v tcpdump >/dev/null || zt-node 1 sh -c 'command -v tcpdump' >/dev/null || fail "no tcpdump on the nodes"
GRSV_ENV="$LOOKUP" start_grsv "1 2 3" "$HARNESS"
harnesses_up 1 2 3
echo "t=$SECONDS s: three harnesses, nodes 1 to 4 up at each" >&2

out=$(cmd 1 "join g1")

# --- join
capture 1 "$work/join.pcap"
join_capture=$capture
grep -qxF "ok join g1" <<<"$out" || grep -q "^ok join g1" <<<"$out" || fail "join: node 1's join g1 answered [$out]"
callback 30 1 "SelfInsertedCallback(1,1) g1" || fail "join: node 1 did not create g1"
for k in 2 3; do
  out=$(cmd "$k" "join g1")
  grep -q "^ok join g1" <<<"$out" || fail "join: node $k's join g1 answered [$out]"
  callback 30 "$k" "SelfInsertedCallback(1,0) g1" || fail "join: node $k was not inserted into g1"
  callback 10 1 "MetaGroupInsertDone($k) g1" || fail "join: node 1 had no MetaGroupInsertDone($k)"
done
for k in 1 2 3; do
  wait_for 10 meta_has "$k" "7.2 g1: 1 2 3" || fail "join: node $k shows [$(members "$k" 7.2 g1)]"
done
stop_capture 1 "$work/join.pcap"
wait_for 10 gone "$join_capture" || fail "join: tcpdump did not end"
# The domain every message of the harnesses carries, for gspeer's.
domain=$(decoded "$work/join.pcap" | sed -n 's/^[0-9.]* 1 [0-9]* D=\([0-9]*\.[0-9]*\) .* G=7\.2 .*/\1/p' | head -1)
[ -n "$domain" ] || fail "join: no message of g1 captured on node 1: $(decoded "$work/join.pcap" | tail -5)"
echo "join: g1 is 1 2 3 on all three, domain $domain (t=$SECONDS s)" >&2

# --- batch
out=$(cmd 1 "join g2")
callback 30 1 "SelfInsertedCallback(1,1) g2" || fail "batch: node 1 did not create g2 [$out]"
capture 1 "$work/batch.pcap"
batch_capture=$capture
zt-node 4 "$PEER" mg --me 4 --node 1 --peer 10.250.0.1 --domain "$domain" --group 3.1 --timeout 30 \
  request hold 3 wait kInsertBcastP1 wait kInsertCommit sleep 8 >"$work/peer.batch" 2>&1 &
peer=$!
wait_for 15 has "$work/peer.batch" "holding the answer" || fail "batch: gspeer saw no phase 1"
cmd 3 "join g2" >"$work/join3" &
join3=$!
cmd 2 "join g2" >"$work/join2"
wait "$join3" || true
for k in 2 3; do
  callback 30 "$k" "SelfInsertedCallback(1,0) g2" || fail "batch: node $k was not inserted into g2"
done
wait_for 40 gone "$peer" || fail "batch: gspeer did not end"
has "$work/peer.batch" "kInsertCommit G=3.1" || fail "batch: gspeer read no commit"
stop_capture 1 "$work/batch.pcap"
wait_for 10 gone "$batch_capture" || fail "batch: tcpdump did not end"
# Each phase 1 goes to every member (resends too): one line per number.
p1s=$(decoded "$work/batch.pcap" | sed -n 's/^[0-9.]* 1 [0-9]* D=[^ ]* HWM=\([0-9]*\) .*kInsertBcastP1 G=3\.1 .*New:\([0-9 ]*\).*/\1\2/p' |
  sort -n -u | cut -d' ' -f2- | sed 's/ *$//' | paste -sd'|')
[ "$p1s" = "4|2 3" ] || fail "batch: g2's phase 1s listed new nodes [$p1s], not [4|2 3]"
wait_for 10 meta_has 1 "3.1 g2: 1 4 2 3" || fail "batch: node 1 shows [$(members 1 3.1 g2)]"
echo "batch: the requests of nodes 3 and 2 during node 4's insert went into one phase 1, new nodes 2 3 (t=$SECONDS s)" >&2

# --- hostile
# drops K: node K's harness's count of dropped messages, "TOTAL failedCheck=F badType=B misplaced=M".
drops() { cmd "$1" drops | sed -n 's/^ok drops //p'; }
drop_field() { sed -n "s/.* $2=\([0-9]*\).*/\1/p" <<<"$1"; }
before=$(drops 1)
zt-node 4 "$PEER" mg --me 4 --node 1 --peer 10.250.0.1 --domain "$domain" --group 7.2 --timeout 10 \
  send kInsertBcastP1 old=1,2,3 new=5000 send kInsertBcastP1 m=5 n=2 old=1 new=9 send kInsertCommit send 10 \
  send kInsertBcastP1 old=1,2,3 new=5000 pb=MG-BCAST sleep 1 >"$work/peer.hostile" 2>&1 || fail "hostile: gspeer mg failed"
after=$(drops 1)
# Four reach the meta groups (the broadcast from a member the layer itself refuses).
[ "$((${after%% *} - ${before%% *}))" = 4 ] || fail "hostile: node 1's drops went from [$before] to [$after], not 4 more"
[ "$(drop_field "$after" badType)" -gt "$(drop_field "$before" badType)" ] || fail "hostile: type 10 not counted at node 1"
before=$(drops 3)
out=$(cmd 3 "join g3")
zt-node 4 "$PEER" mg --me 4 --node 3 --peer 10.250.0.3 --domain "$domain" --group 5.1 --timeout 30 \
  wait kInsertRequest bcast kInsertBcastP1 old=4 new=5000 bcast kInsertBcastP1 m=5 n=2 old=4 new=3 \
  bcast kInsertCommit bcast kInsertBcastP1 old=4 new=3,3 sleep 1 >"$work/peer.leader" 2>&1 ||
  fail "hostile: gspeer mg as g3's leader failed [$out]"
after=$(drops 3)
[ "$(($(drop_field "$after" failedCheck) - $(drop_field "$before" failedCheck)))" = 3 ] ||
  fail "hostile: node 3's failed checks went from [$before] to [$after], not 3 more"
[ "$(($(drop_field "$after" misplaced) - $(drop_field "$before" misplaced)))" = 1 ] ||
  fail "hostile: node 3's commit with no phase open not counted ([$before] to [$after])"
for k in 1 2 3; do
  meta "$k" >/dev/null || fail "hostile: node $k serves gsmetagroups no more"
  no_assert_logged "$k" || fail "hostile: node $k logged a failed assertion"
done
wait_for 10 meta_has 1 "7.2 g1: 1 2 3" || fail "hostile: node 1 shows g1 [$(members 1 7.2 g1)]"
meta_has 1 "3.1 g2: 1 4 2 3" || fail "hostile: node 1 shows g2 [$(members 1 3.1 g2)]"
if meta 3 | grep -q "5\.1 g3: .*5000"; then fail "hostile: node 3 took node 5000 into g3"; fi
echo "hostile: node 1 dropped and counted what member 4 sent [$(drops 1)], node 3 what g3's leader sent [$(drops 3)]; both serve on (t=$SECONDS s)" >&2

# --- bcast
out=$(cmd 1 "bcast g1 response 1024")
grep -q "^ok bcast g1 " <<<"$out" || fail "bcast: node 1's bcast answered [$out]"
callback 20 1 "BroadcastSent() g1" || fail "bcast: no BroadcastSent on node 1"
for k in 2 3; do
  wait_for 20 grep -q "^callback IncomingMessage(seq=[0-9]*,bytes=1024) g1" "$work/cb$k" ||
    fail "bcast: node $k had no IncomingMessage of 1024 bytes"
done
# The group is free again once both acknowledged: a second one goes out at once.
second() { cmd 1 "bcast g1 noack 0" | grep -q "^ok bcast g1 seq="; }
wait_for 20 second || fail "bcast: g1 stayed busy after the response-required broadcast"
echo "bcast: node 1's 1 KB broadcast reached nodes 2 and 3; the group free again (t=$SECONDS s)" >&2

# --- soak (--full): the leader silent before a join
soak() {
  local resubmit="A join request didn't go through in time.  Attempting to resubmit it."
  out=$(cmd 1 "join g4")
  callback 30 1 "SelfInsertedCallback(1,1) g4" || fail "soak: node 1 did not create g4 [$out]"
  local deaths
  deaths=$(log_count 1 "Started simulating death")
  zt-node 1 svcdown -s grsv >/dev/null
  wait_for 30 sh -c "! zt-node 1 pgrep -x gsd_harness >/dev/null" || fail "soak: node 1's harness did not stop"
  local t0=$SECONDS
  out=$(cmd 2 "join g4")
  grep -q "^ok join g4" <<<"$out" || fail "soak: node 2's join g4 answered [$out]"
  # Node 1's topology daemon, its important client gone, simulates its death (47 s).
  wait_for 60 more_lines 1 "Finished simulating death" "$(log_count 1 "Finished simulating death")" ||
    echo "soak: node 1's simulated death not seen to end" >&2
  echo "soak: node 1 silent for $((SECONDS - t0)) s ($(($(log_count 1 "Started simulating death") - deaths)) simulated deaths)" >&2
  GRSV_ENV="$LOOKUP" start_grsv 1 "$HARNESS"
  grsv_wait 90 1 "gsd_harness: commands on $SOCKET" || fail "soak: node 1's harness did not start again"
  listen 1
  wait_for 60 ups_are 1 "1 2 3 4" || fail "soak: node 1's name server knows [$(grsv_ups 1)]"
  cmd 1 "join g4" >/dev/null
  callback 30 1 "SelfInsertedCallback(1,1) g4" || fail "soak: node 1 did not create g4 again"
  callback 120 2 "SelfInsertedCallback(1,0) g4" || fail "soak: node 2 was never inserted into g4"
  [ "$(grsv_count 2 "g4:$resubmit")" = 1 ] || fail "soak: node 2 resubmitted $(grsv_count 2 "g4:$resubmit") times, not once"
  wait_for 10 meta_has 1 "5.2 g4: 1 2" || fail "soak: node 1 shows g4 [$(members 1 5.2 g4)]"
  echo "soak: node 2's join resubmitted once, g4 is 1 2 after $((SECONDS - t0)) s (t=$SECONDS s)" >&2
}
[ "$mode" != --full ] || soak

for k in 1 2 3; do
  no_assert_logged "$k" || fail "node $k logged a failed assertion"
done
echo "groups_cluster: all passed (t=$SECONDS s)" >&2
