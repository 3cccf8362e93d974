#!/usr/bin/env bash
# libmonclient on two nodes (testhost/zt-cluster --nodes 2), by section:
#  - session: authd on both nodes with each other's host token, resmond -r on node 1
#    (under a master the script starts); mcprobe on node 2 is refused by its own address
#    and connects to node 1's, mutual authentication runs through both authd, resmond's
#    "sec" trace names the client root@node2; closing the TCP listener (request 260)
#    leaves the session going, stopping the daemon (svcdown, which frees its socket and
#    port for the sections on dizpeer) interrupts it.
#  - query: a big-endian dizpeer on node 1 answers an enumerate from node 2 with one group
#    of 1500 responses and a query with an attribute of each data type: 1500 records in
#    arrival order, every attribute converted, the session healthy afterwards.
#  - actions: node 2 runs a resource action on node 1's dizpeer at protocol 16 and again at
#    17 (code words 0x80000021 and 0x80000033, the same body), and at 17 a class action of
#    version 2 with two node names: each record carries its results and node name.
#  - events: node 2 registers by select string on node 1's dizpeer over TCP, two
#    dispatching threads take events of two resources (each resource's in arrival
#    order), it unregisters; then, with events queued and none dispatched, dizpeer is
#    killed: the queued events are still delivered and mc_dispatch_1 then returns 3.
#  - rmac: resmond -r on node 1 again; node 2's rmacprobe (libresclient's session) connects
#    to node 1's address, authenticated through both authd: resmond's "sec" trace names
#    root@node2 once more; its query of TestClass by host prints what node 1's local
#    mcprobe prints.
#   mc_cluster.sh HBA_CLIENT
set -euo pipefail
client=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
peer=/usr/lib/zt-test/dizpeer probe=/usr/lib/zt-test/mcprobe rmacprobe=/usr/lib/zt-test/rmacprobe

# ---- session ----------------------------------------------------------------------------------
# shellcheck source=../../../security/MPM/unixmech/tests/authd_pair.sh
. "$(dirname "$0")/../../../security/MPM/unixmech/tests/authd_pair.sh"
authd_pair "$client" "mkdir -p /var/zt/IW/cfg && echo IW >/var/zt/cfg/current_cluster &&
  echo '1 node1 node1 0123456789abcdef IW' >/var/zt/IW/cfg/nodedef.cfg"
echo "t=$SECONDS s: authd on both nodes" >&2

# Starts dizpeer on node 1 with the given options and waits until it listens.
start_peer() {
  # The last peer's log says "listening" too: it goes first.
  zt-node 1 rm -f /tmp/dizpeer.log
  zt-node 1 sh -c "echo \$\$ >/tmp/dizpeer.pid; exec $peer $* >/tmp/dizpeer.log 2>&1" &
  peer_job=$!
  for _ in $(seq 300); do
    zt-node 1 grep -q listening /tmp/dizpeer.log 2>/dev/null && break
    sleep 0.2
  done
  zt-node 1 grep -q listening /tmp/dizpeer.log || fail "dizpeer did not start: $(zt-node 1 cat /tmp/dizpeer.log)"
}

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
zt-node 1 sh -c "printf 'enum 1*1500\nquery 1\n' >/tmp/mcq.scn"
start_peer --tcp --big --scenario /tmp/mcq.scn
zt-node 2 "$probe" start2 ip 10.250.0.1 -- enum-bp Cls - query-p-handle-bp 5 t2,t8 status end >"$work/query" 2>&1 ||
  fail "mcprobe: $(head -c 2000 "$work/query") / $(zt-node 1 cat /tmp/dizpeer.log | tail -5)"
out=$(cat "$work/query")
[ "$(grep -c '^record=errnum:0 class:Cls handles:1 ' <<<"$out")" = 1500 ] || fail "enumerate: $(head -c 2000 <<<"$out")"
# arrival order: the handles of the group are numbered 1 to 1500 as dizpeer sent them
[ "$(grep '^record=errnum:0 class:Cls' <<<"$out" | sed 's/.*first://' | tr '\n' ' ')" = "$(seq -s ' ' 1500) " ] ||
  fail "enumerate records out of order"
attrs=$(grep '^attr=' <<<"$out")
# every type but the structured byte string, which no receiver converts between orders
[ "$(wc -l <<<"$attrs")" = 20 ] || fail "query attributes: $attrs"
for want in attr=t2:2:-5 attr=t3:3:7 attr=t4:4:-1099511627776 attr=t5:5:2199023255552 attr=t6:6:1.5 \
            attr=t7:7:1.5 attr=t8:8:text attr=t10:10:1.2 attr=t11:11:set attr=t19:19:set; do
  grep -qx "$want" <<<"$attrs" || fail "query: no $want in $attrs"
done
grep -q '^record=errnum:0 handle:1 attrs:20' <<<"$out" || fail "query record: $out"
grep -q '^status=MC_SESS_STATUS_NONE' <<<"$out" || fail "session after the query: $out"
zt-node 1 grep -q 'body=query-handle code=0x8000000c len=80 .*names=68:7432,71:7438' /tmp/dizpeer.log ||
  fail "query bytes: $(zt-node 1 grep body= /tmp/dizpeer.log)"
echo "t=$SECONDS s: 1500 enumerate records in order, every data type converted" >&2
kill "$peer_job" 2>/dev/null || true
zt-node 1 sh -c 'kill -9 "$(cat /tmp/dizpeer.pid)"' || true
rm -rf "$work"
echo "mc_cluster: query passed"

# ---- actions ----------------------------------------------------------------------------------
work=$(mktemp -d)
zt-node 1 sh -c "printf 'answer 1\n' >/tmp/mca16.scn; printf 'answer 1\nanswer 2\n' >/tmp/mca17.scn"
start_peer --tcp --version44 16 --scenario /tmp/mca16.scn
zt-node 2 "$probe" start2 ip 10.250.0.1 -- invoke-action-bp 5 go - status end >"$work/a16" 2>&1 ||
  fail "mcprobe at 16: $(cat "$work/a16") / $(zt-node 1 tail -5 /tmp/dizpeer.log)"
grep -q '^record=errnum:0 handle:42 results:2$' "$work/a16" || fail "action at 16: $(cat "$work/a16")"
grep -qx 'result=0,out' "$work/a16" && grep -qx 'result=(null)' "$work/a16" || fail "results at 16: $(cat "$work/a16")"
body16=$(zt-node 1 grep -o 'body=action .*' /tmp/dizpeer.log) || fail "no action at 16"
kill "$peer_job" 2>/dev/null || true
zt-node 1 sh -c 'kill -9 "$(cat /tmp/dizpeer.pid)"' || true
start_peer --tcp --scenario /tmp/mca17.scn
zt-node 2 "$probe" start2 ip 10.250.0.1 -- invoke-action-bp 5 go - invoke-class-action-bp-2 Cls go node1,node2 - \
  status end >"$work/a17" 2>&1 || fail "mcprobe at 17: $(cat "$work/a17") / $(zt-node 1 tail -5 /tmp/dizpeer.log)"
body17=$(zt-node 1 grep -o 'body=action .*' /tmp/dizpeer.log) || fail "no action at 17"
[ "${body16/code=0x80000021 /}" = "${body17/code=0x80000033 /}" ] && [ "$body16" != "$body17" ] ||
  fail "the bodies differ beyond the code word: $body16 / $body17"
grep -q '^record=errnum:0 class:Cls results:2 node:node1$' "$work/a17" &&
  grep -q '^record=errnum:0 class:Cls results:2 node:node2$' "$work/a17" || fail "class action: $(cat "$work/a17")"
zt-node 1 grep -q 'body=class-action code=0x4000034 len=96 .*count=2 .*nodes=83:6e6f646531,89:6e6f646532' \
  /tmp/dizpeer.log || fail "class action bytes: $(zt-node 1 grep body= /tmp/dizpeer.log)"
grep -q '^status=MC_SESS_STATUS_NONE' "$work/a17" || fail "session after the actions: $(cat "$work/a17")"
echo "t=$SECONDS s: actions at protocol 16 and 17, a class action with node names" >&2
kill "$peer_job" 2>/dev/null || true
zt-node 1 sh -c 'kill -9 "$(cat /tmp/dizpeer.pid)"' || true
rm -rf "$work"
echo "mc_cluster: actions passed"

# ---- events -----------------------------------------------------------------------------------
ework=$(mktemp -d)
zt-node 1 sh -c "printf 'register\nevents 1*3,2*2\ndone\nunregister\ndone\nregister\nevents 1*2\ndone\n' >/tmp/mce.scn"
start_peer --tcp --scenario /tmp/mce.scn
zt-node 2 "$probe" start2 ip 10.250.0.1 -- reg-select-2 Cls "Name like 'a%'" "Op > 1" dispatch 5 2 unreg last \
  reg-select-2 Cls S E waitintr dispatch 2 1 dispatch >"$ework/events" 2>&1 &
probe_job=$!
# the second registration's events sent: cut the connection with nothing dispatched (the
# client still reads what was sent before)
for _ in $(seq 300); do
  [ "$(zt-node 1 grep -c '^events-sent' /tmp/dizpeer.log 2>/dev/null)" = 2 ] && break
  kill -0 "$probe_job" 2>/dev/null || break
  sleep 0.2
done
for _ in $(seq 300); do
  [ "$(grep -c '^regid=' "$ework/events")" = 2 ] && break
  sleep 0.2
done
kill "$peer_job" 2>/dev/null || true
zt-node 1 sh -c 'kill -9 "$(cat /tmp/dizpeer.pid)"' || true
wait "$probe_job" || true
out=$(cat "$ework/events")
zt-node 1 grep -q "body=register-select code=0x48000003 .*regid=0x0 " /tmp/dizpeer.log ||
  fail "register bytes: $(zt-node 1 grep body= /tmp/dizpeer.log)"
zt-node 1 grep -q "body=unregister code=0x10000008 len=32 .*regid=0x0 " /tmp/dizpeer.log ||
  fail "no unregister of 0x0: $(zt-node 1 grep body= /tmp/dizpeer.log)"
ev=$(grep '^event=' <<<"$out" || true)
[ "$(grep -c '^event=' <<<"$ev")" = 7 ] || fail "events: $out"
# per resource in arrival order (microseconds count each resource's events from 0)
[ "$(head -5 <<<"$ev" | grep '^event=1:' | sed 's/ .*//' | tr '\n' ' ')" = "event=1:0 event=1:1 event=1:2 " ] ||
  fail "resource 1 out of order: $ev"
[ "$(head -5 <<<"$ev" | grep '^event=2:' | sed 's/ .*//' | tr '\n' ' ')" = "event=2:0 event=2:1 " ] ||
  fail "resource 2 out of order: $ev"
grep -q '^status=MC_SESS_STATUS_INTRPT' <<<"$out" || fail "not interrupted: $out"
# the two events queued before the cut: delivered, on the interrupted session
[ "$(tail -2 <<<"$ev" | sed 's/ .*//' | tr '\n' ' ')" = "event=1:0 event=1:1 " ] || fail "queued events: $ev"
[ "$(grep -A1 '^call=mc_dispatch_1' <<<"$out" | grep -c '^result=0')" = 3 ] || fail "dispatch results: $out"
[ "$(grep -A1 '^call=mc_dispatch_1' <<<"$out" | tail -1)" = result=3 ] || fail "last dispatch: $out"
echo "t=$SECONDS s: events of two resources in order, the queued ones delivered after the cut" >&2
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
