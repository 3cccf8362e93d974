#!/usr/bin/env bash
# The DIZ daemon in a management domain on two nodes (testhost/zt-cluster --nodes 2, no
# topology daemon: the script starts each node's master itself), by section:
#  - dm: node 1 is the management server (ztdiz.isdd, a managed node table naming node 2),
#    node 2 its managed node (a control point table naming node 1), the tables written by
#    ditable; testrm on node 2.
#    A management-domain session on node 1 enumerates TestClass and gets node 2's handles
#    (node 1's message trace: fragments to node 2, nothing to a manager of its own);
#    request 262 on node 1 shows node 2 up (I), and down (O) once node 2's daemon stops.
#  - cut: both daemons again; node 2 is cut off the network (zt-cut): a command from node 1
#    is answered 0x40007 "2610-425 ... node node2 ..." once reliable messaging reports the
#    node down; the time from the cut is printed, not asserted. A registration that node 1's
#    client made before the cut on node 2's resource R1 gets exactly one error event 0x40011.
#  - junk: node 2's daemon stopped, peerjunk speaks reliable messaging as node 2 from its
#    address and port and sends 600 messages that are no peer fragments: node 1's default
#    log gets exactly one "2610-217 Received 600 unrecognized messages ..." line, and node
#    1 serves on (node 2's daemon again, its handles enumerated from node 1).
#  - addrs: node 2's entry on node 1 gets 18 addresses (its own first): node 1 enumerates
#    node 2's handles after the reload and after its daemon starts again with that table.
#   resmond_dm.sh [SECTION...]   (default: dm cut junk)
set -euo pipefail
sections=${*:-dm cut junk}
fail() { echo "FAIL: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd -P)
run=$here/../../../tools/run
probe=/usr/lib/zt-test/mcprobe dizcdb=/usr/lib/zt-test/dizcdb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ip1=$ZT_NODE_ADDR_1 ip2=$ZT_NODE_ADDR_2

# shellcheck source-path=SCRIPTDIR source=resmond_dm_nodes.sh
. "$here/resmond_dm_nodes.sh"

# The handles of TestClass that an mcprobe output FILE holds.
enumerated() {
  sed -n 's/^record=errnum:0 class:TestClass handles:\([0-9]*\).*/\1/p' "$1" | awk '{ n += $1 } END { print n + 0 }'
}
# Node 1's enumerate of TestClass into FILE, again each second for a minute until it gives
# node 2's 3 handles.
enumerate_3() { # FILE
  for _ in $(seq 60); do
    zt-node 1 "$probe" start2 4 local -- enum-bp TestClass - status end >"$1" 2>&1 || true
    [ "$(enumerated "$1")" = 3 ] && return 0
    sleep 1
  done
  return 1
}
echo "t=$SECONDS s: both daemons, node 2 up (I) on node 1" >&2

for section in $sections; do
  case "$section" in
  dm)
    zt-node 1 sh -c 'rm -f /var/zt/IW/log/mc/msgtrace' && zt-node 1 /usr/sbin/kestiv/bin/svcreq256 -s ztdiz -a msgs=1 >/dev/null
    # The enumerate, then a query by the first handle it gave (R1's: it names node 2).
    zt-node 1 timeout 60 "$probe" start2 4 local -- enum-bp TestClass - query-p-handle-bp @1 Name status end \
      >"$work/dm" 2>&1 || fail "mcprobe: $(head -c 3000 "$work/dm")"
    out=$(cat "$work/dm")
    handles=$(enumerated "$work/dm")
    [ "$handles" = 3 ] || fail "enumerate from node 1: $handles handles: $(head -c 3000 <<<"$out")"
    grep -q '^attr=Name:[0-9]*:R1$' <<<"$out" || fail "query by handle from node 1: $(head -c 3000 <<<"$out")"
    # Node 1's message trace: commands to node 2 (kind 8, label its token: its domain's
    # bit and the number the daemon gave it), the query by handle among them as a command
    # that carries one handle; no command to a manager of node 1 (kind 11).
    number=$(zt-node 1 /usr/sbin/kestiv/bin/svcreq262 -s ztdiz | awk '$NF == "node2" { print $(NF - 1) + 0 }')
    trace=$(zt-node 1 python3 /usr/lib/zt-test/msgtrace.py /var/zt/IW/log/mc/msgtrace) || fail "msgtrace"
    awk -v n="$number" '$2 == 8 && $4 % 65536 == n && $6 ~ /^P1\// && $6 !~ /\/1$/' <<<"$trace" | grep -q . ||
      fail "no enumerate to node 2 (number $number): $trace"
    awk -v n="$number" '$2 == 8 && $4 % 65536 == n && $6 ~ /^P1\/.*\/1$/' <<<"$trace" | grep -q . ||
      fail "no command by one handle to node 2 (number $number): $trace"
    ! awk '$2 == 11' <<<"$trace" | grep -q . || fail "node 1 sent to a manager of its own: $trace"
    echo "t=$SECONDS s: node 2's 3 handles enumerated from node 1's management session, R1 queried by its handle" >&2
    zt-node 2 /usr/sbin/kestiv/bin/svcdown -s ztdiz >/dev/null || fail "svcdown on node 2"
    down=$SECONDS
    wait_state O
    echo "t=$SECONDS s: node 2 down (O) on node 1, $((SECONDS - down)) s after its daemon stopped" >&2
    zt-node 2 sh -c 'test -S /run/testrm.ctl && echo exit | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl >/dev/null' || true
    start_daemon 2
    wait_state I
    echo "t=$SECONDS s: node 2's daemon again, up (I) on node 1" >&2
    ;;
  cut)
    # A registration of node 1's client on node 2's R1, made before the cut; its probe
    # waits for one event, then shows that no other comes within 3 s.
    zt-node 1 timeout 100 "$probe" start2 4 local -- reg-select-2 TestClass "Name == 'R1'" "Status < 0" \
      dispatch 1 1 drain 3000 end >"$work/reg" 2>&1 &
    reg_pid=$!
    for _ in $(seq 300); do
      grep -q '^regid=' "$work/reg" && break
      sleep 0.1
    done
    grep -q '^record=0$' "$work/reg" || fail "registration from node 1: $(head -c 3000 "$work/reg")"
    zt-cut 2
    cut=$SECONDS
    # The command leaves at once; its answer comes once the library reports the node down.
    zt-node 1 "$probe" start2 4 local -- enum-bp TestClass - status end >"$work/cut" 2>&1 || true
    out=$(cat "$work/cut")
    grep -q '^record=errnum:262151 ' <<<"$out" || fail "no 0x40007 after the cut: $(head -c 3000 <<<"$out")"
    grep -q '2610-425 Cannot execute the command on node node2. The node is not currently in the cluster.' <<<"$out" ||
      fail "message: $(head -c 3000 <<<"$out")"
    echo "t=$SECONDS s: 0x40007 naming node2, $((SECONDS - cut)) s after the cut" >&2
    wait "$reg_pid" || fail "registration probe: $(head -c 3000 "$work/reg")"
    events=$(grep '^event=' "$work/reg" || true)
    [ "$(wc -l <<<"$events")" = 1 ] && grep -q ' error=0x40011$' <<<"$events" ||
      fail "not one error event 0x40011 after the cut: $(head -c 3000 "$work/reg")"
    echo "t=$SECONDS s: the registration's one error event 0x40011, by $((SECONDS - cut)) s after the cut (3 s of quiet included)" >&2
    zt-cut -u 2
    ;;
  addrs)
    # Node 2's entry on node 1 with 18 addresses, its own first and then 17 that no node
    # has: the daemon gives reliable messaging the first 16 (all it keeps), when a reload
    # changes the addresses of a node it has and when it starts with that table; node 1
    # enumerates node 2's handles after each.
    more=$ip2
    for i in $(seq 17); do more+=",192.0.2.$i"; done
    out=$(zt-node 1 sh -c "$ditable modify mn 0x00000000000000d2/node2key/node2/$more" 2>&1) || true
    grep -qx 'rc=0' <<<"$out" ||
      fail "node 1's table with 18 addresses: $out; $(zt-node 1 tail -5 /var/zt/IW/log/mc/default)"
    for step in reload restart; do
      if [ "$step" = restart ]; then
        zt-node 1 /usr/sbin/kestiv/bin/svcdown -s ztdiz >/dev/null || fail "svcdown on node 1"
        start_daemon 1
      fi
      enumerate_3 "$work/addrs" ||
        fail "node 1 after the $step with 18 addresses: $(head -c 3000 "$work/addrs"); $(zt-node 1 tail -5 /var/zt/IW/log/mc/default)"
      echo "t=$SECONDS s: node 2's handles enumerated from node 1 after the $step with 18 addresses" >&2
    done
    ;;
  junk)
    zt-node 2 /usr/sbin/kestiv/bin/svcdown -s ztdiz >/dev/null || fail "svcdown on node 2"
    # peerjunk takes the daemon's port once the daemon has ended.
    for _ in $(seq 300); do
      zt-node 2 /usr/sbin/kestiv/bin/svcls -s ztdiz 2>/dev/null | grep -q inoperative && break
      sleep 0.1
    done
    log=/var/zt/IW/log/mc/default
    zt-node 2 timeout 100 /usr/lib/zt-test/peerjunk --id 0xd2 --server 1:0xd1:"$ip1" --count 600 \
      >"$work/junk" 2>&1 || fail "peerjunk: $(cat "$work/junk")"
    grep -qx 'delivered 600' "$work/junk" || fail "peerjunk: $(cat "$work/junk")"
    echo "t=$SECONDS s: 600 junk messages delivered to node 1 as node 2's" >&2
    reports=$(zt-node 1 grep -c '2610-217' "$log" || true)
    [ "$reports" = 1 ] || fail "$reports 2610-217 lines on node 1: $(zt-node 1 tail -20 "$log")"
    zt-node 1 grep -q '2610-217 Received 600 unrecognized messages in the last [0-9.]* minutes. Service is diz.' "$log" ||
      fail "the report: $(zt-node 1 grep 2610-217 "$log")"
    echo "t=$SECONDS s: node 1's report: $(zt-node 1 grep -o '2610-217 .*' "$log")" >&2
    # Node 1 serves on: node 2's daemon again, whose handles node 1 enumerates once its
    # reliable messaging has taken the new session (a command to the old one fails).
    zt-node 2 sh -c 'test -S /run/testrm.ctl && echo exit | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl >/dev/null' || true
    start_daemon 2
    enumerate_3 "$work/again" || fail "node 1 after the junk: $(head -c 3000 "$work/again")"
    echo "t=$SECONDS s: node 1 enumerates node 2's handles after the junk" >&2
    ;;
  *) fail "no section $section" ;;
  esac
done
for k in 1 2; do
  zt-node "$k" /usr/sbin/kestiv/bin/svcdown -s ztdiz >/dev/null 2>&1 || true
done
echo "resmond_dm: $sections passed" >&2
