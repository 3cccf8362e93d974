#!/usr/bin/env bash
# The dynamic-node mode of librelmsgdyn between a management server (MS, 10.77.0.1) and
# a managed node (MN, 10.77.0.2, a network namespace of its own) on one private network,
# both prmtool -D; a third address (10.77.0.3) forges. Heartbeat rounds are 5 s (the
# tuning cannot be changed), so a silent node is down after 9 missed rounds:
#  - both report the other up (1029);
#  - the MN stopped (SIGSTOP): the MS reports it down (1030) after 9 rounds of unanswered
#    heartbeats (counted on the MN's side of the wire); on SIGCONT the MN reports the MS
#    down too; PrmDRCNodeRecovered on both sides: up (1029) on both;
#  - the MN killed and started again (a new session): down (1030) on the MS;
#  - a heartbeat with the MN's id from the third address: the MS answers nothing there
#    (tcpdump) and counts it dropped, and goes on heartbeating the MN's address.
#   prm_drc.sh   in testhost/zt-testhost --net (ctest prm_drc)
. "$(dirname "$0")/../../../../testhost/zt-harness.sh" || exit 1
require_harness "the network's configuration (bridges, namespaces)"
set -euo pipefail
PRM=/usr/lib/zt-test/prmtool
PEER=/usr/lib/zt-test/gspeer
MS=0x10000005 # the MN as the MS names it
MN=0x20000000 # the MS as the MN names it
w=$(mktemp -d)
fail() {
  echo "FAIL: $* ($SECONDS s)" >&2
  for f in "$w"/*.out; do echo "--- $f"; tail -20 "$f"; done >&2
  exit 1
}
trap 'kill -CONT $(cat "$w/mn.pid" 2>/dev/null) 2>/dev/null; kill $(jobs -p) 2>/dev/null; true' EXIT

ip link add br0 type bridge
ip addr add 10.77.0.1/24 dev br0
ip link set br0 up
for ns in mn x; do
  ip netns add "$ns"
  ip link add "v$ns" type veth peer name eth0 netns "$ns"
  ip link set "v$ns" master br0 up
  ip netns exec "$ns" ip link set lo up
done
ip netns exec mn ip addr add 10.77.0.2/24 dev eth0
ip netns exec x ip addr add 10.77.0.3/24 dev eth0
ip netns exec mn ip link set eth0 up
ip netns exec x ip link set eth0 up
ip netns exec mn nft add table inet zt
ip netns exec mn nft add chain inet zt in '{ type filter hook input priority 0; }'
ip netns exec mn nft add rule inet zt in udp dport 4893 counter
heartbeats() { ip netns exec mn nft list chain inet zt in | sed -n 's/.*counter packets \([0-9]*\) .*/\1/p'; }

wait_line() { # seconds file pattern
  local end=$((SECONDS + $1))
  until grep -q -- "$3" "$2" 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
wait_lines() { # seconds file pattern count: until that many lines match
  local end=$((SECONDS + $1))
  until [ "$(grep -c -- "$3" "$2" 2>/dev/null)" -ge "$4" ]; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
start_mn() { # n: the MN's run n
  mkfifo "$w/mn$1.in"
  # a session of its own: a stopped process in the script's orphaned process group
  # would get SIGHUP and SIGCONT from the kernel whenever a process of it exits
  ip netns exec mn setsid "$PRM" -D --id 0x2 --peer ms:0:0x1:10.77.0.1 --seconds 200 <"$w/mn$1.in" >"$w/mn$1.out" 2>&1 &
  exec {mnin}>"$w/mn$1.in"
  wait_line 60 "$w/mn$1.out" '^ready pid=' || fail "the MN did not start"
  sed -n 's/^ready pid=//p' "$w/mn$1.out" >"$w/mn.pid"
}

mkfifo "$w/ms.in"
setsid "$PRM" -D --id 0x1 --peer mn:5:0x2:10.77.0.2 --seconds 200 <"$w/ms.in" >"$w/ms.out" 2>&1 &
exec {msin}>"$w/ms.in"
start_mn 1
wait_line 60 "$w/ms.out" "^event node=$MS errno=1029 " || fail "the MS does not see the MN up"
wait_line 60 "$w/mn1.out" "^event node=$MN errno=1029 " || fail "the MN does not see the MS up"
echo "up on both sides ($SECONDS s)" >&2

before=$(heartbeats)
kill -STOP "$(cat "$w/mn.pid")"
wait_line 75 "$w/ms.out" "^event node=$MS errno=1030 " || fail "the MS did not see the stopped MN down"
rounds=$(($(heartbeats) - before))
# One heartbeat a round: the first round finds the last answer, the next nine miss.
[ "$rounds" -ge 9 ] && [ "$rounds" -le 12 ] || fail "down after $rounds heartbeats, not 9 missed rounds"
kill -CONT "$(cat "$w/mn.pid")"
wait_line 60 "$w/mn1.out" "^event node=$MN errno=1030 " || fail "the MN did not see the MS down after SIGCONT"
echo "recover $MS" >&$msin
echo "recover $MN" >&$mnin
wait_lines 60 "$w/ms.out" "^event node=$MS errno=1029 " 2 || true
[ "$(grep -c "^event node=$MS errno=1029 " "$w/ms.out")" = 2 ] || fail "the MS did not see the MN up again"
wait_lines 60 "$w/mn1.out" "^event node=$MN errno=1029 " 2 || true
[ "$(grep -c "^event node=$MN errno=1029 " "$w/mn1.out")" = 2 ] || wait_line 10 "$w/mn1.out" "x^" ||
  [ "$(grep -c "^event node=$MN errno=1029 " "$w/mn1.out")" = 2 ] || fail "the MN did not see the MS up again"
grep -q '^recover rc=0 ' "$w/ms.out" && grep -q '^recover rc=0 ' "$w/mn1.out" || fail "PrmDRCNodeRecovered failed"
echo "down after $rounds heartbeats, up again after recovery ($SECONDS s)" >&2
# Data both ways once the sessions are up again (the trailer counted in the length).
echo "send $MS to-mn" >&$msin
echo "send $MN to-ms" >&$mnin
wait_line 60 "$w/mn1.out" '^data node=536870912 len=37 flags=0 text=to-mn$' || fail "the MN received no data"
wait_line 60 "$w/ms.out" '^data node=268435461 len=37 flags=0 text=to-ms$' || fail "the MS received no data"
wait_line 60 "$w/ms.out" '^done node=268435461 handle=[0-9]* rc=0 errno=0 use=0$' || fail "the MS's data not acknowledged"

kill -9 "$(cat "$w/mn.pid")"
start_mn 2
wait_lines 60 "$w/ms.out" "^event node=$MS errno=1030 " 2 || true
[ "$(grep -c "^event node=$MS errno=1030 " "$w/ms.out")" = 2 ] || fail "the MS did not see the restarted MN down"
echo "a restarted MN is down on the MS ($SECONDS s)" >&2

tcpdump -i br0 -n -l "udp port 4893" >"$w/tcpdump.out" 2>/dev/null &
dump=$!
sleep 1
ip netns exec x "$PEER" prm --me 0 --node 0 --peer 10.77.0.1 drc-hb 0x2 drc-hb 0x2 sleep 2 >"$w/forger.out" 2>&1
# the MS goes on heartbeating the MN's own address, and the capture sees it
wait_line 60 "$w/tcpdump.out" '10\.77\.0\.1\.4893 > 10\.77\.0\.2\.4893' || fail "no heartbeat to the MN after the forgery"
echo "dump $MS" >&$msin
wait_line 60 "$w/ms.out" '^+++ Dropped ' || fail "no dump"
kill "$dump"
wait "$dump" 2>/dev/null || true
! grep -q ' > 10\.77\.0\.3\.' "$w/tcpdump.out" || fail "the MS answered the forger: $(cat "$w/tcpdump.out")"
grep -q 'got ' "$w/forger.out" && fail "the forger got an answer"
grep -Eq '^\+\+\+ Dropped short = 0, length = 0, source = 2, replay = 0$' "$w/ms.out" ||
  fail "the forged heartbeats were not counted: $(grep Dropped "$w/ms.out")"
grep -q '^\.\.\. Address     = 0a4d0002' "$w/ms.out" || fail "the MN's address changed: $(grep Address "$w/ms.out")"
echo "prm_drc: ok ($SECONDS s)" >&2
