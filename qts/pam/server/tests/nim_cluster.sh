#!/usr/bin/env bash
# Module control and a module across nodes of the simulated cluster (run on its switch
# by testhost/zt-cluster --nodes 3): nodes 1 and 2 each run nim_harness with the module
# on their test address, heartbeating every second to each other and watching each other
# every 2 s with sensitivity 4; node 3 is a stranger. Checks:
#   1-3. a packet sent on node 1 reaches node 2's dispatcher byte for byte; a PING_ACK
#        goes to UDP port 7 (socat there prints it); a well-formed DEATH_IN_FAMILY from
#        node 3 is counted and not dispatched;
#   4.   nothing of node 1's reaching anyone (cut_from 1; node 3 pings node 2 meanwhile,
#        as a cluster's traffic would) makes node 2's module report node 1 dead after
#        the monitoring window (2 s x 4, no sooner than 6 s) and the leader be told;
# and with tpsvd's own module ifmod_ip (each on a fresh watch of node 2):
#   5.   node 1's module stopped (its kernel still answers the echoes, while node 1
#        sends node 2 a copy of its heartbeat from another address): node 2's module
#        raises the sensitivity to 12 and reports node 1 dead at the 12th miss, no
#        sooner than 22 s;
#   6.   a flood of datagrams from node 3 leaves node 2's queue and memory bounded and
#        the daemon running (with nimstub too);
#   7.   nothing reaching node 2 (cut_to 2): node 2's module reports its own adapter
#        down (ADAPTER_STATUS state 3), not node 1.
# Where the build's tests assert no time (ZT_TIME_BOUNDS=off: the sanitizers') the times
# of 4 and 5 are reported, not judged, and their reports waited for longer.
#   nim_cluster.sh [--program P]   (default /usr/sbin/kestiv/bin/ifmod_ip; nimstub:
#                                   /usr/lib/zt-test/nimstub, checks 1-4 and 6)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
. "$here/../../tests/tpsv_cluster_lib.sh"

harness=/usr/lib/zt-test/nim_harness
program=/usr/sbin/kestiv/bin/ifmod_ip
[ "${1:-}" = "--program" ] && program=$2
real=0
[ "$(basename "$program")" = ifmod_ip ] && real=1
a1=$ZT_NODE_ADDR_1 a2=$ZT_NODE_ADDR_2 a3=$ZT_NODE_ADDR_3
w=$(mktemp -d)
wait_death=20 wait_stopped=40
time_bounds || wait_death=60 wait_stopped=80
export PYTHONDONTWRITEBYTECODE=1
py="import sys; sys.path.insert(0, '/usr/lib/zt-test')"

fail() {
  echo "FAIL: $*"
  for f in "$w"/*; do echo "== $f"; tail -c 4000 "$f"; echo; done
  exit 1
}

# wait_for FILE PATTERN SECONDS
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# start K NAME ARGS...: nim_harness on node K, its events in $w/NAME.events, its logs
# (the daemon's and the module's) in /tmp/log/NAME on the node
start() {
  local k=$1 name=$2
  shift 2
  zt-node "$k" sh -c "mkdir -p /tmp/log/$name /tmp/run && HB_LOGDIR=/tmp/log/$name HA_NIM_ARE_YOU_ALIVE_PERIOD=3 \
    exec $harness --program $program --rundir /tmp/run --seconds 110 --hb-ms 1000 --sensitivity 4 $*" \
    >"$w/$name.events" 2>&1 &
}

# restart2 NAME: node 2's harness ends (its module with it) and a new one starts, whose
# module watches node 1 afresh
current2=n2
restart2() {
  local old
  old=$(zt-node 2 pgrep -x nim_harness) || true
  [ -z "$old" ] || zt-node 2 kill "$old"
  for ((i = 0; i < 100; i++)); do zt-node 2 pgrep -x nim_harness >/dev/null || break; sleep 0.1; done
  start 2 "$1" --address "$a2" --nodes "$a1" --neighbor "$a1"
  wait_for "$w/$1.events" "state NIM_STATE_HEARTBEATING" 20 || fail "node 2 did not watch again"
  current2=$1
}

# module_log K NAME, daemon_log K NAME: what the module and the daemon of harness NAME
# on node K logged
module_log() { zt-node "$1" sh -c "cat /tmp/log/$2/nim.* 2>/dev/null"; }
daemon_log() { zt-node "$1" sh -c "cat /tmp/log/$2/tpsv.* 2>/dev/null"; }

# elapsed T0: milliseconds since T0 (date +%s%N)
elapsed() { echo $((($(date +%s%N) - $1) / 1000000)); }

zt-node 2 socat -u UDP-RECV:7 - >"$w/echo" 2>&1 &
start 2 n2 --address "$a2" --nodes "$a1" --neighbor "$a1"
wait_for "$w/n2.events" "state NIM_STATE_OPEN" 20 || fail "node 2 did not open"
start 1 n1 --address "$a1" --nodes "$a2" --neighbor "$a2" --send "$a2:14" --send "$a2:23"
wait_for "$w/n1.events" "state NIM_STATE_HEARTBEATING" 20 || fail "node 1 did not start heartbeating"

# 1. The GROUP_PROCLAIM node 1 sent, as tpsvwire lays it out, after the arrival time.
expected=$(python3 -c "$py
from tpsvwire.packet import Packet, Id
i = 0x40000001
p = Packet(14, b'zt-test!', vers=(0, 0), from_id=Id.of('$a1', i), from_group=Id.of('$a1', i),
           to_id=Id.of('$a2', i), to_group=Id.of('$a2', i))
print(p.encode()[8:].hex())")
wait_for "$w/n2.events" "process_message_3p offset=0 ................$expected\$" 10 ||
  fail "node 2 did not dispatch node 1's packet as sent"

# 2. The PING_ACK went to port 7.
for ((i = 0; i < 50; i++)); do [ "$(stat -c %s "$w/echo")" -ge 84 ] && break; sleep 0.1; done
kind=$(python3 -c "$py
from tpsvwire.packet import Packet
print(Packet.decode(open('$w/echo', 'rb').read()[:84]).kind)")
[ "$kind" = 23 ] || fail "port 7 got kind $kind"

# 3. A stranger's well-formed DEATH_IN_FAMILY naming node 2.
before=$(grep -c "^invalid" "$w/n2.events" || true)
zt-node 3 python3 -c "$py
import socket
from tpsvwire.packet import Packet, Id
from tpsvwire.bodies import DeathInFamily
i = 0x40000001
p = Packet(11, DeathInFamily(Id.of('$a2', i)).encode(), from_id=Id.of('$a3', i), from_group=Id.of('$a3', i),
           to_id=Id.of('$a2', i), to_group=Id.of('$a2', i))
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(p.encode(), ('$a2', 4890))"
for ((i = 0; i < 50; i++)); do
  [ "$(grep -c "^invalid" "$w/n2.events" || true)" -gt "$before" ] && break
  sleep 0.1
done
[ "$(grep -c "^invalid" "$w/n2.events" || true)" -gt "$before" ] || fail "the stranger's packet was not counted"
grep -q "process_message_3p offset=0 ................0b000000" "$w/n2.events" &&
  fail "the stranger's DEATH_IN_FAMILY was dispatched"

# 4. Nothing of node 1's reaches anyone; node 3's pings keep node 2's adapter busy.
grep -q "notify_leader_of_node_death_3p" "$w/n2.events" && fail "a death was reported before the cut"
zt-node 3 ping -q -i 0.2 "$a2" >/dev/null 2>&1 &
pinger=$!
cut_from 1
t0=$(date +%s%N)
wait_for "$w/n2.events" "notify_leader_of_node_death_3p $a1 retry=0" "$wait_death" ||
  fail "no death reported after the cut"
ms=$(elapsed "$t0")
echo "death reported $ms ms after the cut (monitoring 2 s x 4)"
# Not before the window of 4 missed periods has passed, and not long after it.
bound_held "death reported $ms ms after the cut (bound 6 to 14 s)" [ "$ms" -ge 6000 -a "$ms" -le 14000 ] ||
  fail "reported after $ms ms"
uncut_oneway
if [ "$real" = 1 ]; then
  log=$(module_log 2 n2)
  # Echoes and the health worker's check at the 2nd miss; the worker found the adapter up.
  second=$(grep -A3 "Missed HBs: 2. Limit: 4" <<<"$log")
  grep -q "Starting sending ICMP ECHOs." <<<"$second" || fail "no echoes at the 2nd miss"
  grep -q "Invoking netmon" <<<"$second" || fail "no health check at the 2nd miss"
  grep -q "Local adapter is up: issuing notification for remote adapter" <<<"$log" || fail "not reported as the remote adapter's"
fi
kill "$pinger" 2>/dev/null || true

if [ "$real" = 1 ]; then
  # 5. Node 1's module stopped; a copy of its heartbeat from another address of node 1.
  restart2 n2b
  harness1=$(zt-node 1 pgrep -x nim_harness)
  module1=$(zt-node 1 pgrep -P "$harness1" | head -1)
  zt-node 2 timeout 5 tcpdump -i eth0 -n -U -c 1 -w - "udp and src host $a1 and src port 4890" >"$w/beat.pcap" 2>/dev/null || true
  beat=$(python3 -c "$py
sys.path.insert(0, '$here/../../tests')
from tpsv_pcap import frames
print([p for _, _, _, _, p in frames('$w/beat.pcap')][0].hex())") || fail "no heartbeat of node 1 captured"
  zt-node 1 ip addr add 10.250.0.201/24 dev eth0
  zt-node 1 python3 -c "
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('10.250.0.201', 0))
end = time.monotonic() + $wait_stopped
try:
    while time.monotonic() < end:
        s.sendto(bytes.fromhex('$beat'), ('$a2', 4890))
        time.sleep(0.2)
except OSError:
    pass  # the address is gone: the check is over" &
  forger=$!
  zt-node 1 kill -STOP "$module1"
  t0=$(date +%s%N)
  wait_for "$w/n2b.events" "notify_leader_of_node_death_3p $a1 retry=0" "$wait_stopped" ||
    fail "no death of the stopped module"
  ms=$(elapsed "$t0")
  zt-node 1 kill -CONT "$module1"
  kill "$forger" 2>/dev/null || true
  zt-node 1 ip addr del 10.250.0.201/24 dev eth0
  echo "stopped module reported dead after $ms ms"
  log=$(module_log 2 n2b)
  grep -q "No HBs but got reply to our ping. Setting sensitivity to 12." <<<"$log" || fail "no grace period"
  grep -q "Missed HBs: 12. Limit: 12" <<<"$log" && ! grep -q "Missed HBs: 13." <<<"$log" ||
    fail "not reported at the 12th miss"
  bound_held "the stopped module reported dead after $ms ms (bound: no sooner than 22 s)" [ "$ms" -ge 22000 ] ||
    fail "reported after $ms ms, before 11 periods had passed"

  restart2 n2c
fi

# 6. A flood of whole packets to node 2 from the stranger while node 2's main loop is
# held (SIGUSR1 to the harness), so that the module's messages pile up in the queue: at
# most 2500, the rest left in the connection, the module dropping what does not fit.
pid=$(zt-node 2 pgrep -x nim_harness)
rss() { zt-node 2 awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
rss0=$(rss)
zt-node 2 kill -USR1 "$pid"
zt-node 3 python3 -c "$py
import socket, time
from tpsvwire.packet import Packet, Id
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 22)
i = 0x40000001
data = Packet(10, bytes(9488), from_id=Id.of('$a3', i), to_id=Id.of('$a2', i)).encode()
assert len(data) == 9564
# 5000 a second for 20 s: ifmod_ip passes 200 of them a second (its receive pace),
# enough to fill the daemon's queue of 2500 within the time.
t0 = time.monotonic()
for n in range(100000):
    try:
        s.sendto(data, ('$a2', 4890))
    except OSError:
        pass
    if n % 500 == 0:
        time.sleep(max(0, t0 + n / 5000 - time.monotonic()))
print('sent', n + 1)"
# The module's messages pile up in the queue until it is full: waited for (the module
# may still be passing on the flood), then judged below.
full() {
  held=$(grep "^paused" "$w/$current2.events" | tail -1)
  [ "$(echo "$held" | awk '{print $3}')" -ge 2000 ] 2>/dev/null
}
for ((i = 0; i < 300; i++)); do full && break; sleep 0.1; done
rss1=$(rss)
zt-node 2 kill -USR1 "$pid"
grow=$((rss1 - rss0))
echo "RSS $rss0 kB -> $rss1 kB while held; $held"
# Under the address sanitizer freed blocks wait in its quarantine: memory says nothing.
if grep -q __asan_init "$harness"; then
  echo "(the sanitizer's build: RSS not judged)"
else
  [ "$grow" -le 30720 ] || fail "RSS grew by $grow kB"
fi
maxq=$(echo "$held" | awk '{print $3}')
dropped=$(echo "$held" | awk '{print $5}')
[ "$maxq" -le 2500 ] || fail "packets_from_nim held $maxq"
[ "$maxq" -ge 2000 ] || fail "the queue never filled ($maxq): the flood did not arrive"
[ "$dropped" = 0 ] || fail "the daemon read $dropped messages only to drop them"
# Resumed, the daemon takes the queue and counts every refused packet.
for ((i = 0; i < 100; i++)); do
  last=$(grep "^invalid" "$w/$current2.events" | tail -1)
  [ "$(echo "$last" | awk '{print $2}')" -gt "$maxq" ] && break
  sleep 0.1
done
zt-node 2 kill -0 "$pid" || { zt-node 2 sh -c "tail -n 40 /tmp/log/$current2/tpsv.*; tail -n 30 /tmp/log/$current2/nim.*"; fail "the daemon ended under the flood"; }
echo "resumed: $last"
[ "$(echo "$last" | awk '{print $2}')" -gt "$maxq" ] || fail "the drops were not counted ($last)"
# The module dropped what the full connection had no room for, and says so.
module_dropped() { grep "^alive .* dropped [1-9]" "$w/$current2.events" >/dev/null; }
for ((i = 0; i < 400; i++)); do module_dropped && break; sleep 0.1; done
module_dropped || fail "the module did not count what it dropped: $(grep '^alive' "$w/$current2.events" | tail -1)"
if [ "$real" = 1 ]; then
  # 7. Nothing reaches node 2: its own adapter is down. (The harness ends before the
  # cut is undone: the fixture cannot take the adapter back.)
  restart2 n2d
  cut_to 2
  t0=$(date +%s%N)
  # The module's decision (its log is written by a thread of its own), then the daemon's
  # reading of the report.
  for ((i = 0; i < 200; i++)); do
    grep -q "issuing notification for" <<<"$(module_log 2 n2d)" && break
    sleep 0.1
  done
  ms=$(elapsed "$t0")
  log=$(module_log 2 n2d)
  grep -q "Local adapter is down: issuing notification for local adapter" <<<"$log" ||
    { tail -n 40 <<<"$log"; fail "the module did not decide for its own adapter"; }
  grep -q "issuing notification for remote adapter" <<<"$log" && fail "node 1 was reported dead instead"
  # (Read whole before grep -q: under pipefail an early match would fail the reader.)
  told="Received adapter status for address $a2. Adapter state: 3."
  for ((i = 0; i < 50; i++)); do
    grep -aqF "$told" <<<"$(daemon_log 2 n2d)" && break
    sleep 0.1
  done
  grep -aqF "$told" <<<"$(daemon_log 2 n2d)" ||
    { tail -n 15 <<<"$log"; zt-node 2 sh -c 'tail -n 30 /tmp/log/n2d/tpsv.*'; fail "the daemon was not told of its adapter's state 3"; }
  echo "node 2's own adapter reported down $ms ms after the cut"
  zt-node 2 kill "$(zt-node 2 pgrep -x nim_harness)"
  uncut_oneway
fi
echo "nim cluster: all checks passed"
