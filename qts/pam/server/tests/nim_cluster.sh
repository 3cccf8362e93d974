#!/usr/bin/env bash
# Module control across nodes of the simulated cluster (run on its switch by
# testhost/zt-cluster --nodes 3): nodes 1 and 2 each run nim_harness with nimstub on
# their test address and are configured with each other; node 3 is a stranger. Checks:
# a packet sent on node 1 reaches node 2's dispatcher byte for byte; a PING_ACK goes to
# UDP port 7 (socat there prints it); a well-formed DEATH_IN_FAMILY from node 3 is
# counted and not dispatched; a cut on the switch makes node 2's module report node 1
# dead after the monitoring window and the leader be told; a flood of datagrams from
# node 3 leaves node 2's queue and memory bounded and the daemon running.
set -euo pipefail

harness=/usr/lib/zt-test/nim_harness
stub=/usr/lib/zt-test/nimstub
a1=$ZT_NODE_ADDR_1 a2=$ZT_NODE_ADDR_2 a3=$ZT_NODE_ADDR_3
w=$(mktemp -d)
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

# start K ARGS...: nim_harness on node K, its events in $w/nK.events
start() {
  local k=$1
  shift
  zt-node "$k" sh -c "mkdir -p /tmp/log /tmp/run && HB_LOGDIR=/tmp/log HA_NIM_ARE_YOU_ALIVE_PERIOD=3 exec $harness --program $stub \
    --rundir /tmp/run --seconds 110 --hb-ms 1000 --sensitivity 4 $*" >"$w/n$k.events" 2>&1 &
}

zt-node 2 socat -u UDP-RECV:7 - >"$w/echo" 2>&1 &
start 2 --address "$a2" --nodes "$a1" --neighbor "$a1"
wait_for "$w/n2.events" "state NIM_STATE_OPEN" 20 || fail "node 2 did not open"
start 1 --address "$a1" --nodes "$a2" --neighbor "$a2" --send "$a2:14" --send "$a2:23"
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

# 4. The cut: node 1's heartbeats no longer reach node 2.
grep -q "notify_leader_of_node_death_3p" "$w/n2.events" && fail "a death was reported before the cut"
nft add table bridge zt
nft add chain bridge zt cut '{ type filter hook forward priority 0; }'
nft add rule bridge zt cut iifname zt-n1 oifname zt-n2 drop
t0=$(date +%s%N)
wait_for "$w/n2.events" "notify_leader_of_node_death_3p $a1 retry=0" 20 || fail "no death reported after the cut"
t1=$(date +%s%N)
elapsed=$(((t1 - t0) / 1000000))
echo "death reported $elapsed ms after the cut (monitoring 2 s x 4)"
# Not before the window of 4 missed periods has passed, and not long after it.
[ "$elapsed" -ge 6000 ] && [ "$elapsed" -le 14000 ] || fail "reported after $elapsed ms"
nft delete table bridge zt

# 5. A flood of whole packets to node 2 from the stranger while node 2's main loop is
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
end = time.monotonic() + 40
for n in range(200000):
    try:
        s.sendto(data, ('$a2', 4890))
    except OSError:
        pass
    if n % 1000 == 0 and time.monotonic() > end:
        break
print('sent', n + 1)"
sleep 2
rss1=$(rss)
held=$(grep "^paused" "$w/n2.events" | tail -1)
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
  last=$(grep "^invalid" "$w/n2.events" | tail -1)
  [ "$(echo "$last" | awk '{print $2}')" -gt "$maxq" ] && break
  sleep 0.1
done
zt-node 2 kill -0 "$pid" || fail "the daemon ended under the flood"
echo "resumed: $last"
[ "$(echo "$last" | awk '{print $2}')" -gt "$maxq" ] || fail "the drops were not counted ($last)"
# The module dropped what the full connection had no room for, and says so.
module_dropped() { grep "^alive .* dropped [1-9]" "$w/n2.events" >/dev/null; }
for ((i = 0; i < 400; i++)); do module_dropped && break; sleep 0.1; done
module_dropped || fail "the module did not count what it dropped: $(grep '^alive' "$w/n2.events" | tail -1)"
echo "nim cluster: all checks passed"
