#!/usr/bin/env bash
# A domain of four that loses members, splits and meets itself again: gsd_harness in
# grsvd's place on nodes 1 to 4 (started by their masters, so the controller's
# gsnameserv and gsmetagroups reach them and the masters record how they end).
#  form      node 1 becomes the name server (kBecomeNS), the others are certain;
#            gsnameserv on node 2: "Number of UP nodes: 4"
#  groups    g1 led by node 2 with 3 and 4, g2 led by node 3 with 4
#  rejoin    leave g1 on node 4 and join g1 again within its 25 s: neither node 2 nor
#            node 4 sends a kDeleteBcast of g1 (tcpdump on both, past the 25 s), and g1
#            is still 2 3 4
#  halves    partition "1 2" "3 4": on {1, 2} node 2 is told MetaGroupDeleteDone of g1
#            for 3 and 4 and gsmetagroups shows g1 of node 2 alone; on {3, 4}, within
#            the topology's bound plus 10 s (and within 10 s of node 3's news of the
#            deaths), gsnameserv on node 3 shows
#            "domainId=3." with "NS established", "NS state=kBecomeNS" and both groups
#            from the members' dumps, g1 led by node 3 ("GL: 3", after node 3's
#            WeAreGroupLeader g1), and node 4 "NS state=kCertain"
#  die       heal: the two domains meet; node 3, the name server of the one that gives
#            way, exits 10, node 4 exits 12 after its die message, both mark files
#            begin "3 ". This ends the ctest: a daemon that exits makes its node's
#            topology daemon simulate its death for 47 s.
# With --full, the soak (not a ctest): nodes 3 and 4, started again by their masters,
# rejoin; zt-cut 1 leaves node 1 a domain of one and the others take over, node 1 cut
# back in gives way again (its side's harnesses started again by their masters); kill -9
# of the name server's tpsvd on three nodes in turn (the master restarts it and then its
# harness, which ended with it; the others take over); rounds of cuts of the name server's node (each
# timed to the takeover commit at every survivor); then gs_bench takeover's smoke. Run
# from a shell in the worktree, --full starts its cluster itself (about 10 minutes).
# Order and contents throughout; the halves' bounds are asserted (a time-bound test),
# and only reported where the build's tests assert no time (ZT_TIME_BOUNDS=off: the
# sanitizers'), whose takeover is waited for three times as long.
#   domain_cluster.sh [--full [ROUNDS]]   under testhost/zt-cluster --nodes 4
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../../.." && pwd -P)
export PYTHONDONTWRITEBYTECODE=1
mode=${1:-basic} rounds=${2:-5}
case $mode in
  basic | --full) ;;
  *) echo "usage: domain_cluster.sh [--full [ROUNDS]]" >&2; exit 2 ;;
esac
if [ -z "${TPSV_CLUSTER_UP:-}" ] && [ ! -d /var/zt-shared ]; then
  # The soak from a shell: a cluster of its own from the default build's stage, then
  # the takeover benchmark's smoke (which starts its own clusters).
  [ "$mode" = --full ] || { echo "usage: domain_cluster.sh [--full [ROUNDS]] (the ctest under testhost/zt-cluster --nodes 4)" >&2; exit 2; }
  stage=$root/build/default/stage
  cmake -DSTAGE="$stage" -DBUILD="$root/build/default" -P "$root/cmake/stage.cmake" >/dev/null
  "$root/testhost/zt-cluster" --stage "$stage" --nodes 4 -- "$0" "$@"
  exec "$root/qgs/qgsd/bench/gs_bench" takeover --smoke --stage "$stage"
fi
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  export TPSV_WITH_GRSV=0 # the harnesses are started here, after the start-up deaths
  export SVC_TRACE_FILE=/var/ha/log/svc.trace
  exec "$root/tools/run" --cluster "$0" "$@"
fi
. "$root/qts/pam/tests/tpsv_cluster_lib.sh"
. "$here/grsv_cluster_lib.sh"
[ "$ZT_NODES" = "1 2 3 4" ] || fail "needs four nodes"

HARNESS=/usr/lib/zt-test/gsd_harness
SOCKET=$HARNESS_SOCKET
# tools/run's topology: heartbeats every H = 1 s, sensitivity F = 4; a death is known
# within 2HF + 3H. The name server takes the membership's stable news: in halves of two
# that comes once each side's group is stable, its unstable interval (10H) later, the
# bound tpsv_partition holds the sides to.
H=1 F=4
DETECT=$((2 * H * F + 3 * H))
SIDES=$((DETECT + 10 * H))
work=$(mktemp -d)
# A failure shows the end of each output and of the daemons' logs.
trap 'rc=$?; set +e; [ "$rc" -eq 0 ] || { for f in "$work"/*; do case $f in *.pcap | *.err) continue ;; esac
  echo "--- $f"; tail -30 "$f"; done; for k in $ZT_NODES; do echo "--- grsv $k"; grsv_log "$k" | tail -60; done; } >&2
  rm -rf "$work"' EXIT

# listen K: a client of node K's harness kept open; the callbacks it prints go to
# $work/cbK (appended: a restarted harness's follow the ended one's).
listen() {
  sleep infinity 2>/dev/null | zt-node "$1" socat - "UNIX-CONNECT:$SOCKET" >>"$work/cb$1" 2>&1 &
}
has() { grep -qF -- "$2" "$1"; }
callback() { wait_for "$1" has "$work/cb$2" "callback $3"; }
meta() { zt-node "$1" gsmetagroups -s grsv; }
# The nodes of a group in node K's gsmetagroups, "ID NAME: NODES".
members() { meta "$1" | grep -o "^[0-9.]* $2: [0-9 ]*" | sed 's/ *$//' || true; }
shows() { [ "$(members "$1" "$2" | sed 's/^[0-9.]* //')" = "$2: $3" ]; }
nameserv() { zt-node "$1" gsnameserv -s grsv 2>/dev/null || true; }
ns_has() { nameserv "$1" | grep -qF -- "$2"; }
ups_are() { [ "$(grsv_ups "$1")" = "$2" ]; }
entering() { echo "Entering nsState NS::ENsState($1):$2"; }
# record K NAME: the name server's line of group NAME in node K's gsnameserv.
record() { nameserv "$1" | grep -E "^[0-9]+\.[0-9]+ $2: " | head -1; }
# marks K: the first two words of node K's mark file.
marks() { zt-node "$1" sh -c 'awk "{print \$1,\$2}" /var/ha/run/grsv/mark 2>/dev/null' || true; }
gone() { ! kill -0 "$1" 2>/dev/null; }
# join K NAME: node K's harness joins NAME; waits for its SelfInsertedCallback (LEADS 1
# or 0 as the second argument).
join() {
  local out
  out=$(cmd "$1" "join $2")
  grep -q "^ok join $2" <<<"$out" || fail "node $1's join $2 answered [$out]"
  callback 30 "$1" "SelfInsertedCallback(1,$3) $2" || fail "node $1 was not inserted into $2 (leader: $3)"
}
# lines_now K: node K's callback lines so far (a mark to look for news after).
lines_now() { wc -l <"$work/cb$1"; }
# (grep -c reads to the end: an early grep -q would break the pipe under pipefail.)
after() { [ "$(tail -n +"$(($2 + 1))" "$work/cb$1" | grep -cF -- "callback $3" || true)" -gt 0 ]; }
# certain K...: each node is in a certain state of one domain (the name server's
# kBecomeNS or a member's kCertain) and no protocol is running.
certain() {
  local k s
  for k in "$@"; do
    s=$(nameserv "$k")
    grep -qE "NS state=k(BecomeNS|Certain), protocolInProgress=kNoProtocol" <<<"$s" || return 1
  done
}
# domain_of K: the domain id node K's gsnameserv names.
domain_of() { nameserv "$1" | sed -n 's/.*domainId=\([0-9]*\.[0-9]*\).*/\1/p' | head -1; }
# ns_node K: the node of node K's name server.
ns_node() { zt-node "$1" gsstatusc -s grsv 2>/dev/null | sed -n 's/^Domain NS node: //p' | head -1; }

end_startup_deaths
command -v tcpdump >/dev/null || zt-node 1 sh -c 'command -v tcpdump' >/dev/null || fail "no tcpdump on the nodes"
wait_group 4 60 || fail "no stable group of the four nodes"
start_grsv "1 2 3 4" "$HARNESS"
harnesses_up 1 2 3 4
echo "t=$SECONDS s: four harnesses, nodes 1 to 4 up at each" >&2

# --- form
grsv_wait 60 1 "$(entering 7 kBecomeNS)" || fail "form: node 1 did not become the name server"
for k in 2 3 4; do
  grsv_wait 30 "$k" "$(entering 6 kCertain)" || fail "form: node $k is not certain"
done
ns2=$(nameserv 2)
grep -qF "Number of UP nodes: 4" <<<"$ns2" || fail "form: node 2's gsnameserv: $ns2"
grep "domainId=1\." <<<"$ns2" | grep -qF "NS established" || fail "form: node 2's domain line: $ns2"
ns_has 1 "NS state=kBecomeNS" || fail "form: node 1's gsnameserv: $(nameserv 1 | head -4)"
domain=$(domain_of 2)
echo "form: domain $domain of nodes 1 to 4, node 1 its name server (t=$SECONDS s)" >&2

# --- groups
join 2 g1 1
join 3 g1 0
join 4 g1 0
join 3 g2 1
join 4 g2 0
for k in 2 3 4; do
  wait_for 10 shows "$k" g1 "2 3 4" || fail "groups: node $k shows [$(members "$k" g1)]"
done
wait_for 10 shows 3 g2 "3 4" || fail "groups: node 3 shows [$(members 3 g2)]"
g1=$(members 2 g1 | cut -d' ' -f1)
led() { record 1 "$1" | grep -qF "GL: $2 "; }
wait_for 20 led g1 2 && wait_for 20 led g2 3 || fail "groups: node 1's records: $(record 1 g1) | $(record 1 g2)"
echo "groups: g1 $g1 led by node 2 with 3 and 4, g2 led by node 3 with 4 (t=$SECONDS s)" >&2

# --- rejoin: a leave undone within its 25 s deletes nobody
capture 2 "$work/rejoin2.pcap"
capture 4 "$work/rejoin4.pcap"
out=$(cmd 4 "leave g1")
grep -q "^ok leave g1" <<<"$out" || fail "rejoin: node 4's leave g1 answered [$out]"
left=$SECONDS
sleep 2
out=$(cmd 4 "join g1")
grep -q "^ok join g1" <<<"$out" || fail "rejoin: node 4's join g1 answered [$out]"
# Past the leave's 25 s, with a second to spare for the delete's datagram.
while [ $((SECONDS - left)) -lt 27 ]; do sleep 0.5; done
stop_capture 2 "$work/rejoin2.pcap"
stop_capture 4 "$work/rejoin4.pcap"
for k in 2 4; do
  if decoded "$work/rejoin$k.pcap" | grep "kDeleteBcast G=${g1/./\\.} " >"$work/rejoin$k.deletes"; then
    fail "rejoin: node $k sent a kDeleteBcast of g1: $(head -2 "$work/rejoin$k.deletes")"
  fi
done
if has "$work/cb4" "callback SelfDeletedCallback() g1"; then fail "rejoin: node 4 was deleted from g1"; fi
shows 2 g1 "2 3 4" || fail "rejoin: node 2 shows [$(members 2 g1)]"
echo "rejoin: node 4 left g1 and joined again within 25 s, no kDeleteBcast in $((SECONDS - left)) s (t=$SECONDS s)" >&2

# --- halves
m2=$(lines_now 2) m3=$(lines_now 3)
t0=$SECONDS
cut_at=$(date +%T)
partition "1 2" "3 4"
bound=$((SIDES + 10))
limit=$bound
time_bounds || limit=$((3 * bound))
# {3, 4}: node 3 takes over as the name server of domain 3.x with the groups the dumps
# brought.
took_over() {
  local s
  s=$(nameserv 3)
  grep "domainId=3\." <<<"$s" | grep -qF "NS established" && grep -qF "NS state=kBecomeNS" <<<"$s" &&
    grep -qE "^[0-9.]+ g1: GL: 3 " <<<"$s" && grep -qE "^[0-9.]+ g2: GL: 3 " <<<"$s" &&
    ns_has 4 "NS state=kCertain"
}
wait_for "$limit" took_over ||
  fail "halves: no takeover on {3, 4} within $limit s: node 3: $(nameserv 3 | head -12) | node 4: $(nameserv 4 | head -3)"
took=$((SECONDS - t0))
# (where bounds are asserted, the wait above is the bound; elsewhere a longer one reported)
time_bounds || bound_held "halves: the takeover $took s after the cut (bound $bound s)" [ "$took" -le "$bound" ]
# Where the time went: the topology's news of the deaths, then the takeover (the log's
# stamps are whole seconds).
heard=$(grsv_log 3 | grep -F " DOWN:" | tail -1 | awk '{print $3}')
committed=$(grsv_log 3 | grep -F "NS  TakeOver  protocol completed" | tail -1 | awk '{print $3}')
nameserv 3 | grep -E "^[0-9.]+ g1: " | grep -qvF "GL: 2 " || fail "halves: node 3's g1 still names GL 2"
after 3 "$m3" "WeAreGroupLeader() g1" || fail "halves: node 3 was not told WeAreGroupLeader g1"
# The takeover's own part, from the news to the commit (stamps of whole seconds: 1 s
# more).
secs() { date -d "$1" +%s; }
[ -n "$heard" ] && [ -n "$committed" ] || fail "halves: node 3's log holds no news of the deaths or no commit"
bound_held "halves: node 3 committed the takeover at $committed, the news of the deaths came at $heard (bound 10 s)" \
  [ $(($(secs "$committed") - $(secs "$heard"))) -le 11 ] ||
  fail "halves: node 3 committed the takeover at $committed, more than 10 s after the news of the deaths at $heard"
echo "halves: node 3 the name server of $(domain_of 3) with g1 and g2 led by it, node 4 certain, $took s after the cut (bound $bound s; cut $cut_at, deaths heard $heard, takeover committed $committed)" >&2
# {1, 2}: the leader of g1 deletes the members it lost.
for k in 3 4; do
  wait_for 30 after 2 "$m2" "MetaGroupDeleteDone($k) g1" || fail "halves: node 2 had no MetaGroupDeleteDone($k) g1"
done
wait_for 10 shows 2 g1 2 || fail "halves: node 2 shows [$(members 2 g1)]"
echo "halves: node 2 deleted nodes 3 and 4 from g1, which is node 2 alone (t=$SECONDS s)" >&2

# --- die: the halves meet, {3, 4} gives way
heal
ended() { [ -n "$(exit_code "$1")" ]; }
for k in 3 4; do
  wait_for 60 ended "$k" || fail "die: node $k's daemon did not end (wait status [$(grsv_ended "$k")])"
done
[ "$(exit_code 3)" = 10 ] || fail "die: node 3, the name server, exited $(exit_code 3), not 10"
[ "$(exit_code 4)" = 12 ] || fail "die: node 4 exited $(exit_code 4), not 12"
for k in 3 4; do
  case "$(marks "$k")" in 3\ *) ;; *) fail "die: node $k's mark file begins [$(marks "$k")], not \"3 \"" ;; esac
done
for k in 1 2; do
  [ -z "$(exit_code "$k")" ] || fail "die: node $k's daemon ended too ($(exit_code "$k"))"
done
echo "die: after the heal node 3 exited 10 and node 4 12, both marked died (t=$SECONDS s)" >&2

# --- soak (--full)
# The controller starts an ended harness again itself (tools/run defines grsv with -R).
# mark_ends: each node's harness and the ends its master saw so far, for ended_now and
# rejoined to compare with.
declare -A ENDS=() PID=() FINISHED=()
ends() { zt-node "$1" sh -c 'cat /var/ha/log/svc.trace 2>/dev/null' | grep -c "grsv (pid [0-9]*) ended" || true; }
harness_pid() { zt-node "$1" svcls -s grsv 2>/dev/null | awk '$1 == "grsv" && $NF == "active" { print $2 }'; }
mark_ends() {
  local k
  for k in $ZT_NODES; do
    ENDS[$k]=$(ends "$k") PID[$k]=$(harness_pid "$k") FINISHED[$k]=$(log_count "$k" "Finished simulating death")
  done
}
# ended_now: the nodes whose harness ended since mark_ends.
ended_now() {
  local k
  for k in $ZT_NODES; do
    if [ "$(ends "$k")" -gt "${ENDS[$k]}" ]; then echo "$k"; fi
  done | paste -sd' '
}
some_ended() { [ -n "$(ended_now)" ]; }
# rejoined NODES: each node's harness started again by the controller (another process,
# its command socket open in the fresh log), the simulated death its start asked for (a
# name server's or lowest node's mark asks for one) ended on request, each listened to
# again; then every node certain in one domain.
fresh_count() { zt-node "$1" grep -c -- "$2" /var/ha/log/grsv.default 2>/dev/null || true; }
started_again() {
  local p
  p=$(harness_pid "$1")
  [ -n "$p" ] && [ "$p" != "${PID[$1]}" ] && [ "$(fresh_count "$1" "gsd_harness: commands on")" -gt 0 ]
}
rejoined() {
  local k
  for k in $1; do
    wait_for 60 started_again "$k" || fail "soak: node $k's harness was not started again"
    if [ "$(fresh_count "$k" "Telling tpsv to simulate its own death")" -gt 0 ]; then
      ZT_NODES=$k end_startup_deaths "$k" "${FINISHED[$k]}"
    fi
  done
  harnesses_up $1
  wait_for 90 certain $ZT_NODES || fail "soak: the domain did not settle: $(for k in $ZT_NODES; do nameserv "$k" | head -3; done)"
}
# takeover_round VICTIM: cuts the node off and times the survivors' commit of the
# takeover (their certain states in a domain of their own), then joins it again; the
# side that gives way is started again.
takeover_round() {
  local victim=$1 survivors k t ended_ones
  survivors=$(tr ' ' '\n' <<<"$ZT_NODES" | grep -vx "$victim" | paste -sd' ')
  local d0
  d0=$(domain_of "$(cut -d' ' -f1 <<<"$survivors")")
  t=$SECONDS
  mark_ends
  zt-cut "$victim"
  committed() { certain $survivors && [ "$(domain_of "$(cut -d' ' -f1 <<<"$survivors")")" != "$d0" ]; }
  wait_for $((DETECT + 30)) committed || fail "soak: no takeover after node $victim's cut"
  echo "soak: node $victim cut, the survivors' takeover committed after $((SECONDS - t)) s" >&2
  zt-cut -u "$victim"
  wait_for 90 some_ended || true
  # the name server ends after its members' acknowledgements, each after its 3-s wait
  sleep 8
  ended_ones=$(ended_now)
  [ -n "$ended_ones" ] || fail "soak: no domain gave way after node $victim came back"
  echo "soak: node $victim back, nodes $ended_ones gave way" >&2
  rejoined "$ended_ones"
}
soak() {
  # nodes 3 and 4 ended at the heal: whatever harness runs there now is the new one, and
  # the death its start asked its node to simulate has not finished yet
  mark_ends
  PID[3]="" PID[4]=""
  rejoined "3 4"
  for k in 3 4; do join "$k" g1 0; done
  wait_for 10 shows 2 g1 "2 3 4" || fail "soak: node 2 shows [$(members 2 g1)]"
  echo "soak: nodes 3 and 4 restarted and rejoined g1 (t=$SECONDS s)" >&2

  takeover_round 1
  local killed=0 nsn before
  while [ "$killed" -lt 3 ]; do
    nsn=$(ns_node 1)
    [ -n "$nsn" ] || nsn=$(ns_node 2)
    mark_ends
    zt-node "$nsn" sh -c 'kill -9 $(pgrep -x tpsvd)'
    echo "soak: kill -9 of node $nsn's tpsvd, the name server's" >&2
    wait_for 60 some_ended || fail "soak: node $nsn's daemon did not end with its tpsvd"
    sleep 4
    rejoined "$(ended_now)"
    killed=$((killed + 1))
  done
  local r=0
  while [ "$r" -lt "$rounds" ]; do
    takeover_round "$(ns_node 1)"
    r=$((r + 1))
  done
  for k in $ZT_NODES; do
    no_assert_logged "$k" || fail "soak: node $k logged a failed assertion"
  done
}
if [ "$mode" = --full ]; then
  soak
  echo "soak: done (t=$SECONDS s)" >&2
fi

for k in $ZT_NODES; do
  no_assert_logged "$k" || fail "node $k logged a failed assertion"
done
echo "domain_cluster: all passed (t=$SECONDS s)" >&2
