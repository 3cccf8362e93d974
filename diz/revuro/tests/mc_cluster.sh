#!/usr/bin/env bash
# libmonclient on two nodes (testhost/zt-cluster --nodes 2), by section:
#  - session: authd on both nodes with each other's host token, resmond -r on node 1
#    (under a master the script starts); mcprobe on node 2 is refused by its own address
#    and connects to node 1's, mutual authentication runs through both authd, resmond's
#    "sec" trace names the client root@node2; closing the TCP listener (request 260)
#    leaves the session going, stopping the daemon (svcdown, which frees its socket and
#    port for the sections after) interrupts it.
#  - query: resmond -r on node 1 again, testrm (AutoStart) serving 1500 resources; from
#    node 2 over TCP an enumerate of TestClass whose records' handles add up to 1500, a
#    query of the fifth handle's Name and Value, the session healthy afterwards.
#  - actions: node 2 runs Bump on the first handle at protocol 17: its new Value comes back,
#    and node 1's message trace shows the command went with code word 0x80000033; then
#    resmond stops (testrm with it). (Big-endian peers, every data type, protocol 16 and
#    class actions are dizpeer's, in mc_family_peer_test, mc_threads_test and
#    mc_action_test.)
#  - events: resmond -r and testrm on node 1; node 2 registers by select string on
#    TestClass over TCP, testrm's control socket puts R1 and R2 in its match set and
#    changes their Status, two dispatching threads take the events (each resource's in
#    order), it unregisters; then, with a second registration's events queued and none
#    dispatched, resmond is killed: the queued events are still delivered and
#    mc_dispatch_1 then returns 3.
#  - rmac: resmond -r on node 1 again; node 2's rmacprobe (libresclient's session) connects
#    to node 1's address, authenticated through both authd: resmond's "sec" trace names
#    root@node2 once more; its query of TestClass by host prints what node 1's local
#    mcprobe prints.
#   mc_cluster.sh HBA_CLIENT
set -euo pipefail
client=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
probe=/usr/lib/zt-test/mcprobe rmacprobe=/usr/lib/zt-test/rmacprobe

# ---- session ----------------------------------------------------------------------------------
# shellcheck source=../../../security/MPM/unixmech/tests/authd_pair.sh
. "$(dirname "$0")/../../../security/MPM/unixmech/tests/authd_pair.sh"
authd_pair "$client" "mkdir -p /var/zt/IW/cfg && echo IW >/var/zt/cfg/current_cluster &&
  echo '1 node1 node1 0123456789abcdef IW' >/var/zt/IW/cfg/nodedef.cfg"
echo "t=$SECONDS s: authd on both nodes" >&2

# resmond on node 1, as tools/run --resmond starts it under the node's master; its paths
# are /var/zt/<cluster identifier>/, IW as the library's and authd's.
zt-node 1 sh -c "echo '1 node1 node1 IW IW' >/var/zt/IW/cfg/nodedef.cfg &&
  setsid -f sh -c 'exec /sbin/svcmaster </dev/null >/dev/null 2>&1'"
for _ in $(seq 300); do
  zt-node 1 test -S /dev/SVC && break
  sleep 0.2
done
zt-node 1 env RESMOND_ARGS="-r -d sec=2" "$(dirname "$0")/../../../tools/run" --resmond ||
  fail "tools/run --resmond on node 1"
for _ in $(seq 300); do
  zt-node 1 ss -Hltn 'sport = :6790' | grep -q . && break
  sleep 0.2
done
zt-node 1 ss -Hltn 'sport = :6790' | grep -q . || fail "resmond -r does not listen on 6790"
echo "t=$SECONDS s: resmond -r on node 1" >&2

zt-node 2 "$probe" start2 ip 127.0.0.1 10.250.0.1 -- status waitintr >"$work/probe" 2>&1 &
probe_job=$!
for _ in $(seq 300); do
  grep -q '^status=MC_SESS_STATUS_NONE' "$work/probe" && break
  kill -0 "$probe_job" 2>/dev/null || break
  sleep 0.2
done
out=$(cat "$work/probe")
[ "$(sed -n '/^call=mc_start_session_2/{n;p}' <<<"$out")" = result=0 ] || fail "mcprobe: $out"
grep -q '^status=MC_SESS_STATUS_NONE' "$work/probe" || fail "status: $out"
trace=$(zt-node 1 /usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/trace)
grep -q 'identity "root@node2"' <<<"$trace" || fail "resmond did not see root@node2: $(grep 'sec:' <<<"$trace")"
echo "t=$SECONDS s: session from node 2 authenticated as root@node2" >&2

# The listener closes; the session stays.
zt-node 1 /usr/sbin/kestiv/bin/svcreq260 -s ztdiz >/dev/null || fail "svcreq260"
for _ in $(seq 300); do
  zt-node 1 ss -Hltn 'sport = :6790' | grep -q . || break
  sleep 0.2
done
! zt-node 1 ss -Hltn 'sport = :6790' | grep -q . || fail "the TCP listener stays after request 260"
kill -0 "$probe_job" 2>/dev/null || fail "the session ended with the listener: $(cat "$work/probe")"
zt-node 1 /usr/sbin/kestiv/bin/svcls -l -s ztdiz | grep -A2 'Remote client connections' | grep -q '\[\]' ||
  fail "no remote connection listed: $(zt-node 1 /usr/sbin/kestiv/bin/svcls -l -s ztdiz)"
echo "t=$SECONDS s: listener closed, session going on" >&2

zt-node 1 /usr/sbin/kestiv/bin/svcdown -s ztdiz >/dev/null || fail "svcdown"
wait "$probe_job" || true
out=$(cat "$work/probe")
grep -q '^status=MC_SESS_STATUS_INTRPT' "$work/probe" || fail "after svcdown: $out"
for _ in $(seq 300); do
  zt-node 1 /usr/sbin/kestiv/bin/svcls -s ztdiz | grep -q inoperative && break
  sleep 0.2
done
echo "t=$SECONDS s: session interrupted" >&2
echo "mc_cluster: session passed"

# ---- query ------------------------------------------------------------------------------------
# testrm on node 1 with 1500 resources, started by resmond as the node starts it; the lists
# let node 2's root query and run actions, and Bump asks for the action permission a (the
# test database's asks for none, which no entry grants).
zt-node 1 python3 -c "import json; d = json.load(open('/usr/lib/zt-test/cdb/test.json'))
d['classes'][0]['actions'][0]['permissions'] = 0x100
json.dump(d, open('/tmp/mc_cluster.json', 'w'))" || fail "test.json"
zt-node 1 /usr/lib/zt-test/dizcdb mkcdb /tmp/mc_cluster.json /var/zt/IW/cfg/mc.cdb || fail "dizcdb mkcdb"
zt-node 1 sh -c "mkdir -p /usr/sbin/kestiv/cfg/rmdefs && cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/ &&
  mkdir -p /var/zt/cfg && seq 1500 | sed 's/.*/R& &/' >/var/zt/cfg/testrm.resources &&
  printf 'DEFAULT\\n root@LOCALHOST * rw\\n root@node2 * rwa\\n' >/var/zt/cfg/ztdiz.acls &&
  chmod 0644 /var/zt/cfg/testrm.resources /var/zt/cfg/ztdiz.acls && rm -f /var/zt/IW/log/mc/msgtrace"
zt-node 1 env RESMOND_ARGS="-r" "$(dirname "$0")/../../../tools/run" --resmond || fail "tools/run --resmond for testrm"
for _ in $(seq 300); do
  zt-node 1 ss -Hltn 'sport = :6790' | grep -q . && zt-node 1 test -S /run/testrm.ctl && break
  sleep 0.2
done
zt-node 1 test -S /run/testrm.ctl || fail "testrm did not start: $(zt-node 1 tail -5 /var/zt/IW/log/mc/default)"
zt-node 1 /usr/sbin/kestiv/bin/svcreq256 -s ztdiz -a msgs=1 >/dev/null || fail "svcreq256 msgs"
zt-node 2 "$probe" start2 ip 10.250.0.1 -- enum-bp TestClass - query-p-handle-bp @5 Name,Value status end \
  >"$work/query" 2>&1 || fail "mcprobe: $(head -c 2000 "$work/query")"
out=$(cat "$work/query")
handles=$(grep '^record=errnum:0 class:TestClass handles:' <<<"$out" | sed 's/.*handles:\([0-9]*\).*/\1/' |
  awk '{ n += $1 } END { print n }')
[ "$handles" = 1500 ] || fail "enumerate: $handles handles: $(head -c 2000 <<<"$out")"
grep -Eq '^record=errnum:0 handle:[0-9]+ attrs:2' <<<"$out" || fail "query record: $(tail -c 2000 <<<"$out")"
name=$(grep '^attr=Name:8:' <<<"$out" | sed 's/^attr=Name:8://') || fail "query: no Name: $(tail -c 2000 <<<"$out")"
grep -qx "attr=Value:2:${name#R}" <<<"$out" || fail "query: $name's Value: $(tail -c 2000 <<<"$out")"
grep -q '^status=MC_SESS_STATUS_NONE' <<<"$out" || fail "session after the query: $(tail -c 2000 <<<"$out")"
echo "t=$SECONDS s: 1500 handles of testrm enumerated from node 2, $name queried" >&2
rm -rf "$work"
echo "mc_cluster: query passed"

# ---- actions ----------------------------------------------------------------------------------
work=$(mktemp -d)
zt-node 2 "$probe" start2 ip 10.250.0.1 -- enum-bp TestClass - invoke-action-bp @1 Bump - status end >"$work/a17" 2>&1 ||
  fail "mcprobe: $(tail -c 2000 "$work/a17")"
out=$(grep -v '^record=errnum:0 class:TestClass' "$work/a17")
grep -Eq '^record=errnum:0 handle:[0-9]+ results:1$' <<<"$out" || fail "Bump: $out"
grep -qx 'result=2' <<<"$out" || fail "Bump's new Value: $out"
grep -q '^status=MC_SESS_STATUS_NONE' <<<"$out" || fail "session after the action: $out"
codes=$(zt-node 1 python3 /usr/lib/zt-test/msgtrace.py --commands /var/zt/IW/log/mc/msgtrace) ||
  fail "msgtrace: $codes"
grep -q "^$((0x80000033))/" <<<"$codes" || fail "no 0x80000033 in node 1's message trace: $codes"
echo "t=$SECONDS s: Bump at protocol 17 (0x80000033) through resmond to testrm" >&2
zt-node 1 /usr/sbin/kestiv/bin/svcdown -s ztdiz >/dev/null || fail "svcdown"
for _ in $(seq 300); do
  zt-node 1 /usr/sbin/kestiv/bin/svcls -s ztdiz | grep -q inoperative && break
  sleep 0.2
done
# testrm outlives the daemon's connection: it is told to end.
zt-node 1 sh -c 'test -S /run/testrm.ctl && echo exit | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl >/dev/null' || true
zt-node 1 rm -f /usr/sbin/kestiv/cfg/rmdefs/TestRM.mdef /var/zt/cfg/ztdiz.acls
rm -rf "$work"
echo "mc_cluster: actions passed"

# ---- events -----------------------------------------------------------------------------------
# resmond -r and testrm on node 1 again (the test database, testrm's R1 and R2; the lists
# let node 2's root register).
ework=$(mktemp -d)
zt-node 1 sh -c "cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/ &&
  printf 'R1 1\nR2 2\n' >/var/zt/cfg/testrm.resources &&
  printf 'DEFAULT\n root@LOCALHOST * rw\n root@node2 * rw\n' >/var/zt/cfg/ztdiz.acls &&
  chmod 0644 /var/zt/cfg/testrm.resources /var/zt/cfg/ztdiz.acls &&
  rm -f /var/zt/IW/log/mc/testrm.trace"
zt-node 1 /usr/lib/zt-test/dizcdb mkcdb /usr/lib/zt-test/cdb/test.json /var/zt/IW/cfg/mc.cdb || fail "dizcdb mkcdb"
zt-node 1 env RESMOND_ARGS="-r" "$(dirname "$0")/../../../tools/run" --resmond || fail "tools/run --resmond for events"
for _ in $(seq 300); do
  zt-node 1 ss -Hltn 'sport = :6790' | grep -q . && zt-node 1 test -S /run/testrm.ctl && break
  sleep 0.2
done
zt-node 1 test -S /run/testrm.ctl || fail "testrm did not start: $(zt-node 1 tail -5 /var/zt/IW/log/mc/default)"
ctl() { zt-node 1 sh -c "echo '$1' | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl" | grep -qx ok || fail "testrm: $1"; }
# Waits until testrm has started monitoring the resource's Status n times in all.
monitored() {
  for _ in $(seq 300); do
    [ "$(zt-node 1 /usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/testrm.trace 2>/dev/null |
      grep -c "StartMonitoringResourceAttrs $1 0")" -ge "$2" ] && return 0
    sleep 0.2
  done
  fail "testrm does not monitor $1's Status ($2)"
}
regs() { grep -c '^regid=' "$ework/events" || true; }
generated() {
  zt-node 1 /usr/sbin/kestiv/bin/svcls -l -s ztdiz | sed -n 's/.*Events generated *= *\([0-9]*\).*/\1/p'
}
zt-node 2 "$probe" start2 ip 10.250.0.1 -- reg-select-2 TestClass "Name like 'Q%'" "Status > 0" dispatch 5 2 \
  unreg last reg-select-2 TestClass "Name like 'Q%'" "Status > 0" waitintr dispatch 2 1 dispatch \
  >"$ework/events" 2>&1 &
probe_job=$!
for _ in $(seq 300); do
  [ "$(regs)" -ge 1 ] && break
  sleep 0.2
done
# The selection matches none of testrm's resources: they join the registration's match
# set through testrm's control socket.
ctl "matchset add R1"
ctl "matchset add R2"
monitored R1 1
monitored R2 1
for v in 1 2 3; do ctl "set R1 Status $v"; done
for v in 11 12; do ctl "set R2 Status $v"; done
for _ in $(seq 300); do
  [ "$(regs)" -ge 2 ] && break
  kill -0 "$probe_job" 2>/dev/null || break
  sleep 0.2
done
[ "$(regs)" = 2 ] || fail "second registration: $(cat "$ework/events")"
ctl "set R1 Status 0"
ctl "matchset add R1"
monitored R1 2
before=$(generated)
for v in 4 5; do ctl "set R1 Status $v"; done
# the second registration's two events written: resmond killed with nothing dispatched
for _ in $(seq 300); do
  [ "$(generated)" -ge $((before + 2)) ] && break
  sleep 0.2
done
pid=$(zt-node 1 /usr/sbin/kestiv/bin/svcls -s ztdiz | sed -n 's/.* ztdiz *\([0-9][0-9]*\) *active.*/\1/p')
[ -n "$pid" ] || fail "no pid of resmond: $(zt-node 1 /usr/sbin/kestiv/bin/svcls -s ztdiz)"
zt-node 1 kill -9 "$pid" || fail "kill -9 $pid"
wait "$probe_job" || true
out=$(cat "$ework/events")
ev=$(grep '^event=' <<<"$out" || true)
[ "$(grep -c '^event=' <<<"$ev")" = 7 ] || fail "events: $out"
# per resource in arrival order (R1's values 1 to 3, R2's 11 and 12; testrm's handles
# differ beyond the id1 word mcprobe prints), each resource's first event flagged
# MC_EVENT_ASSIGN_RESOURCE
first5=$(head -5 <<<"$ev")
[ "$(sed 's/.* value=//' <<<"$first5" | awk '$1 < 10' | tr '\n' ' ')" = "1 2 3 " ] || fail "R1 out of order: $ev"
[ "$(sed 's/.* value=//' <<<"$first5" | awk '$1 > 10' | tr '\n' ' ')" = "11 12 " ] || fail "R2 out of order: $ev"
[ "$(grep -E 'flags=0x400 .* value=(1|11)$' <<<"$first5" | wc -l)" = 2 ] || fail "assignment flags: $ev"
grep -q '^status=MC_SESS_STATUS_INTRPT' <<<"$out" || fail "not interrupted: $out"
# the two events queued before the kill: delivered, on the interrupted session
[ "$(tail -2 <<<"$ev" | sed 's/.* value=//' | tr '\n' ' ')" = "4 5 " ] || fail "queued events: $ev"
[ "$(grep -A1 '^call=mc_dispatch_1' <<<"$out" | grep -c '^result=0')" = 3 ] || fail "dispatch results: $out"
[ "$(grep -A1 '^call=mc_dispatch_1' <<<"$out" | tail -1)" = result=3 ] || fail "last dispatch: $out"
echo "t=$SECONDS s: resmond's events of two resources in order, the queued ones delivered after the kill" >&2
zt-node 1 sh -c 'test -S /run/testrm.ctl && echo exit | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl >/dev/null' || true
zt-node 1 rm -f /usr/sbin/kestiv/cfg/rmdefs/TestRM.mdef /var/zt/cfg/ztdiz.acls
rm -rf "$ework"
echo "mc_cluster: events passed"

# ---- rmac -------------------------------------------------------------------------------------
identities() { zt-node 1 /usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/trace | grep -c 'identity "root@node2"' || true; }
before=$(identities)
zt-node 1 env RESMOND_ARGS="-r -d sec=2" "$(dirname "$0")/../../../tools/run" --resmond ||
  fail "tools/run --resmond on node 1, again"
for _ in $(seq 300); do
  zt-node 1 ss -Hltn 'sport = :6790' | grep -q . && break
  sleep 0.2
done
zt-node 1 ss -Hltn 'sport = :6790' | grep -q . || fail "resmond -r does not listen on 6790 again"
out=$(zt-node 2 "$rmacprobe" --host 10.250.0.1 session 2>&1) || fail "rmacprobe: $out"
grep -qx 'session=connected' <<<"$out" || fail "rmacprobe: $out"
after=$(identities)
[ "$after" -gt "$before" ] || fail "resmond did not see root@node2 for rmacprobe ($before, $after)"
# A query of TestClass from node 2 by host gives the records node 1's local mcprobe prints.
answer() { grep -E '^(count|record|attr|rmsg)=' || true; }
remote=$(zt-node 2 "$rmacprobe" --host 10.250.0.1 query-p TestClass - Name,Value 2>&1 | answer)
here=$(zt-node 1 "$probe" start2 local -- query-p-select-bp TestClass - Name,Value 2>&1 | answer)
[ -n "$here" ] && [ "$remote" = "$here" ] || fail "node 2's query by host: '$remote', node 1's: '$here'"
zt-node 1 /usr/sbin/kestiv/bin/svcdown -s ztdiz >/dev/null || fail "svcdown"
echo "t=$SECONDS s: libresclient session and query from node 2 authenticated as root@node2" >&2
echo "mc_cluster: rmac passed"
