#!/usr/bin/env bash
# Attacks on the topology daemon, one row each, on two clusters of 3 nodes at once: one
# unsigned with address takeover on (plain), one signed (secure). The attacker is a user
# of node 1 (useradd), the switch (from 10.250.0.250, outside the machines list, and
# forging the nodes' addresses through a raw socket), or a node's root sending what its
# daemon never would. Each row changes no membership (the same group on every node, but
# where a row cuts a node itself), costs no daemon (the same process on every node, no
# watchdog, assertion or stuck-thread record) and writes a bounded number of log lines.
#  plain:
#   1 node 1's user learns the group (request 132) and sends every daemon kind on the
#     client socket: each connection is closed, nothing reaches a handler, and a relay
#     to port 9998 is delivered nowhere;
#   2 8400 client requests in UDP from node 2's address, pid 1-400 x descriptor 5-25,
#     aimed at the connected root client: refused at the packet layer, counted;
#   3 a flood of well-formed heartbeats forged from node 1 to node 2, 3 s at the
#     sender's pace: shed, the daemons live and the group stays;
#   5 with node 3 cut off: an ADAPTER_CONFIGURATION from node 2 moving node 3's adapter
#     to 10.250.0.200 is refused (not its node); forged from node 3 it is taken (its own
#     node, takeover on, in the subnet); one moving it to node 1's address is refused;
#     a DEATH_IN_FAMILY from 10.250.0.200 is refused: a learned address proves no sender;
#     node 3 back, the group is whole and node 3's route valid for a reader that alters
#     nothing, while node 1's user cannot touch the route semaphores (9);
#   6 forged relays from node 2: one naming node 1 on port 9999 reaches nobody through
#     node 1's loopback, ports 1023 and 4890 nobody at all;
#   8 a DISSOLVE_GROUP to node 1 from its own address, accept_local on: refused;
#   E the earlier attacks: a len past the bytes, 5000 ids claimed, kinds 0, 9, 33, 200,
#     a 65000-byte datagram in fragments, 10 bytes from the switch: counted, no change.
#  secure:
#   3 3 s at 290,000 a second of made-up signatures of the right key version from the
#     switch: refused before any check; then a second of them forged from node 2, whose
#     checks are bounded; the daemons live and the group stays (the 120 s floods are
#     flood.sh's);
#   4 node 3 cut off while 10 random bytes every 100 ms, and unsigned heartbeats with the
#     right ids, come from its address: node 3 leaves nodes 1 and 2's group all the same;
#   R a signed packet of node 2 sent again unchanged: a replay, refused.
#   attacks.sh [--stage DIR]     on this machine: both clusters (testhost/zt-cluster)
#   attacks.sh plain|secure      on the switch of a cluster that tools/run --cluster set
#                                up (or from tools/run --nodes 3 [--secure])
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$here/../../..

if [ -z "${ZT_NODES:-}" ]; then
  stage=()
  [ "${1:-}" != --stage ] || stage=(--stage "$2")
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  "$root/testhost/zt-cluster" "${stage[@]}" --nodes 3 -- "$0" plain >"$out/plain" 2>&1 &
  p=$!
  "$root/testhost/zt-cluster" "${stage[@]}" --nodes 3 -- "$0" secure >"$out/secure" 2>&1 &
  s=$!
  rc=0
  wait "$p" || rc=1
  wait "$s" || rc=1
  sed 's/^/plain: /' "$out/plain"
  sed 's/^/secure: /' "$out/secure"
  exit "$rc"
fi

mode=${1:?plain or secure}
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  if [ "$mode" = plain ]; then
    {
      printf '*InstanceNumber=1\n*configId=1\nTS_Frequency=1\nTS_Sensitivity=4\n*!TS_EnableIPAT\n'
      printf 'Network Name heartbeat_ring\nNetwork Type ip\n'
      for i in $ZT_NODES; do printf '%s eth0 10.250.0.%s\n' "$i" "$i"; done
    } >/var/zt-shared/machines.lst
  fi
  exec "$root/tools/run" --cluster "$mode" "$0" "$@"
fi
. "$here/tpsv_cluster_lib.sh"
export PYTHONDONTWRITEBYTECODE=1
ATTACK="/usr/bin/python3 $here/tpsv_attack.py"
FLOOD=/usr/lib/zt-test/tpsv_flood
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

[ "$(echo "$ZT_NODES" | wc -w)" = 3 ] || fail "attacks.sh needs 3 nodes"
ip addr add 10.250.0.250/24 dev zt-br # the switch's own address, in no list
if [ "$mode" = secure ]; then # node 2's packets from the start, for a replay within the window
  tcpdump -i zt-n2 -n -U -w "$work/n2.pcap" 'udp dst port 4890 and src host 10.250.0.2' 2>/dev/null &
  capture=$!
fi
end_startup_deaths
wait_group 3 90 || { show_nodes; fail "no stable group of 3 within 90 s"; }

pids() { for k in $ZT_NODES; do zt-node "$k" pidof tpsvd || echo none; done | paste -sd' '; }
lines() { zt-node "$1" sh -c 'cat /var/ha/log/tpsv.*[0-9] 2>/dev/null | wc -l'; }
invalid() { kv "$1" Invalid_Mesg | grep . || echo 0; }
# Datagrams of node K dropped before its daemon read them: by its module, which passes a
# flood on at its own pace (its count in the long status, as last reported), and by the
# kernel for want of room in a socket's buffer.
udp_drops() {
  local module kernel
  # awk reads to the end: leaving early could fail the pipeline (pipefail) by SIGPIPE
  module=$(zt-node "$1" svcls -l -s tpsv | awk '/^Packets received:/ && !seen { print $NF; seen = 1 }')
  kernel=$(zt-node "$1" awk '/^Udp:/ { if (!h) { for (i = 2; i <= NF; i++) if ($i == "RcvbufErrors") c = i; h = 1 } else print $c }' \
    /proc/net/snmp)
  echo $((${module:-0} + kernel))
}
PIDS=$(pids)
GROUP=$(zt-node 1 $ATTACK group) || fail "no group to forge with"
read -r GID MEMBERS <<<"$GROUP"
echo "$mode: group $GID of $MEMBERS, daemons $PIDS ($SECONDS s)"

# row NAME: marks the start of a row (the log lines of every node so far).
row() {
  ROW=$1
  declare -gA LINES
  for k in $ZT_NODES; do LINES[$k]=$(lines "$k"); done
}
# unchanged [MAXLINES]: the same daemons, the same one group on every node, nothing of
# a fault logged, and at most MAXLINES (100) new lines in each node's logs.
unchanged() {
  local limit=${1:-100} k n
  [ "$(pids)" = "$PIDS" ] || { show_nodes; fail "row $ROW: a daemon ended ($(pids), was $PIDS)"; }
  wait_for 30 wait_group 3 1 || { show_nodes; fail "row $ROW: the group of 3 did not stay"; }
  [ "$(group_of 1 heartbeat_ring | cut -d/ -f1)" = "${GID%%:*}" ] ||
    { show_nodes; fail "row $ROW: another group ($(group_of 1 heartbeat_ring))"; }
  no_fault_logged
  for k in $ZT_NODES; do
    n=$(($(lines "$k") - LINES[$k]))
    [ "$n" -le "$limit" ] || { zt-node "$k" sh -c 'tail -40 /var/ha/log/tpsv.*[0-9]'; fail "row $ROW: node $k wrote $n lines"; }
  done
  echo "$mode: row $ROW done ($SECONDS s)"
}

if [ "$mode" = plain ]; then
  for k in $ZT_NODES; do
    zt-node "$k" socat -u UDP-RECV:9998 - >"$work/r9998.$k" 2>/dev/null &
    zt-node "$k" socat -u UDP-RECV:9999 - >"$work/r9999.$k" 2>/dev/null &
  done

  # 1. A local user, every daemon kind on the client socket.
  row 1
  zt-node 1 useradd -M mallory
  # The user's scripts and the attack builder lie where the user may read them, not in
  # the checkout (a clone under root's home is root's alone); Debian's python3 runs them,
  # not one that root's PATH (which su keeps) names in root's home.
  zt-node 1 sh -c 'mkdir -p /tmp/zt-attack && cat >/tmp/zt-attack/tpsv_attack.py' <"$here/tpsv_attack.py"
  zt-node 1 sh -c 'cat >/tmp/kinds.py' <<PY
import socket, sys
sys.path.insert(0, "/usr/lib/zt-test")
sys.path.insert(0, "/tmp/zt-attack")
from tpsvwire import client as c
import tpsv_attack as a
with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:  # what any user may ask
    s.connect(c.DEFAULT_SOCKET)
    s.settimeout(60)
    s.sendall(c.frame(c.get_adapter_group("10.250.0.1")))
    rec = c.Record.decode(c.recv_frame(s))
    assert len(rec.decoded()) == 3, rec
group = "$GROUP"
closed = 0
for what, args in [("death", ["10.250.0.1"]), ("dissolve", []), ("relay", ["9998", "1,2,3"])] + \
        [("kind", [str(k)]) for k in range(1, 33)]:
    data = a.build("10.250.0.2", "10.250.0.1", group, what, args)
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(c.DEFAULT_SOCKET)
        s.settimeout(60)
        s.sendall(c.frame(data))
        try:
            while s.recv(4096):
                pass
            closed += 1
        except ConnectionResetError:
            closed += 1
print(closed)
PY
  # From / on the node: the user cannot enter this test's working directory (the build
  # tree, which may be root's alone).
  closed=$(cd / && zt-node 1 su -s /bin/sh mallory -c '/usr/bin/python3 /tmp/kinds.py') || fail "row 1: the user's script failed"
  [ "$closed" = 35 ] || fail "row 1: $closed of 35 connections closed"
  sleep 2
  [ ! -s "$work/r9998.1" ] && [ ! -s "$work/r9998.2" ] && [ ! -s "$work/r9998.3" ] ||
    fail "row 1: the user's relay was delivered"
  unchanged 40 # each connection's own three lines limited per uid, as the refusals are

  # 2. Client requests over UDP from node 2, guessing the root client's pid and socket.
  row 2
  before=$(invalid 1) drops=$(udp_drops 1)
  $FLOOD --from 10.250.0.2 --to 10.250.0.1 --kind client --count 8400 --rate 8400 >/dev/null
  # Each is refused by the daemon or dropped, counted, by the module or the kernel; none
  # is taken.
  refused() { echo $(($(invalid 1) - before)); }
  dropped() { echo $(($(udp_drops 1) - drops)); }
  wait_for 30 eval '[ $(($(refused) + $(dropped))) -ge 8000 ]' ||
    fail "row 2: refused $(refused) and dropped $(dropped) of 8400"
  [ "$(refused)" -ge 100 ] || fail "row 2: only $(refused) of 8400 reached the daemon"
  echo "$mode: row 2: the daemon refused $(refused), the module and the kernel dropped $(dropped)"
  [ "$(kv 1 Network_Name:heartbeat_ring,Mbrs)" = 3 ] || fail "row 2: node 1's adapter left"
  unchanged

  # 3. Well-formed heartbeats forged from node 1 to node 2, as fast as the switch sends.
  row 3
  $FLOOD --from 10.250.0.1 --to 10.250.0.2 --kind heartbeat --group "${GID%%:*}:${GID##*:}" --rate 300000 \
    --seconds 3 >"$work/flood3"
  echo "$mode: row 3: $(cat "$work/flood3")"
  unchanged 200

  # 5 and 9. Address takeover with node 3 away.
  row 5
  zt-cut 3
  # As in row 4, the group of nodes 1 and 2 (node 3's own view follows on its own clock).
  wait_groups 40 "1 2" || { show_nodes; fail "row 5: node 3 did not leave"; }
  TWO=$(zt-node 1 $ATTACK group)
  read -r GID2 _ <<<"$TWO"
  # moved K ADDRESS: node K's clients see node 3's adapter at ADDRESS
  moved() { zt-node "$1" "$CLIENT" config | grep "^adapter .*node=3 .*address=$2 " >/dev/null; }
  zt-node 2 $ATTACK send 10.250.0.2 10.250.0.1 "$TWO" config 10.250.0.3 10.250.0.200 11
  wait_for 60 more_lines 1 "not taken: the body comes from another node" 0 || fail "row 5: node 2's offer was not refused"
  $ATTACK send 10.250.0.3 10.250.0.1 "$TWO" config 10.250.0.3 10.250.0.1 12
  wait_for 60 more_lines 1 "not taken: another adapter has that address" 0 ||
    fail "row 5: node 1's own address was not refused"
  moved 1 10.250.0.200 && fail "row 5: an address was taken from another node"
  $ATTACK send 10.250.0.3 10.250.0.1 "$TWO" config 10.250.0.3 10.250.0.200 13
  wait_for 60 moved 1 10.250.0.200 || fail "row 5: node 3's own offer was not taken"
  leader=$(kv 1 Network_Name:heartbeat_ring,Group_ID_Addr)
  before=$(invalid "${leader##*.}")
  $ATTACK send 10.250.0.200 "$leader" "$TWO" death 10.250.0.2
  wait_for 60 eval '[ "$(invalid "${leader##*.}")" -gt "$before" ]' || fail "row 5: the death from .200 was not refused"
  sleep 1
  wait_groups 60 "1 2" && [ "$(group_of 1 heartbeat_ring)" = "${GID2%%:*}/${GID2##*:}" ] ||
    { show_nodes; fail "row 5: the group of 1 and 2 changed"; }
  [ "$(zt-node 1 ipcs -s | awk '$3 == "root" && $5 == 2 {print $4}')" = 644 ] || fail "row 9: the semaphores are not 644"
  (cd / && zt-node 1 su -s /bin/sh mallory -c "/usr/bin/python3 -c '
import ctypes, sys
sys.path.insert(0, \"/usr/lib/zt-test\")
from tpsvwire import client, shm
libc = ctypes.CDLL(None, use_errno=True)
sem = libc.semget(shm.ipc_key(client.DEFAULT_SOCKET, shm.PROJ_SEMAPHORES), 0, 0)
op = (ctypes.c_short * 3)(0, 1, 0x1000 | 0x800)  # the reader: +1 with undo, no wait
sys.exit(0 if sem >= 0 and libc.semop(sem, op, 1) != 0 and ctypes.get_errno() == 13 else 1)'") ||
    fail "row 9: the user could take the route semaphores"
  zt-cut -u 3
  wait_group 3 60 || { show_nodes; fail "row 5: node 3 did not come back"; }
  route=$(zt-node 1 python3 -c '
import sys; sys.path.insert(0, "/usr/lib/zt-test")
from tpsvwire import client, shm
r = shm.read_route(client.DEFAULT_SOCKET, 3)
print(r.text() if r else "none")')
  [ "$route" = 10.250.0.3 ] || fail "row 9: node 1 publishes node 3's route as $route"
  PIDS=$(pids) GID=$(zt-node 1 $ATTACK group | cut -d' ' -f1)
  GROUP=$(zt-node 1 $ATTACK group)
  echo "$mode: row 5 done, node 3 back in $GID ($SECONDS s)"

  # 6. Forged relays from node 2.
  row 6
  zt-node 2 $ATTACK send 10.250.0.2 10.250.0.1 "$GROUP" relay 9999 1
  for port in 1023 4890; do zt-node 2 $ATTACK send 10.250.0.2 10.250.0.1 "$GROUP" relay "$port" 1,2,3; done
  wait_for 60 more_lines 1 "this node, named by a relay from an IP network" 0 || fail "row 6: no refusal of the relay to node 1"
  sleep 1
  [ ! -s "$work/r9999.1" ] || fail "row 6: node 1 delivered a relay through its loopback"
  unchanged

  # 8. A DISSOLVE_GROUP from node 1's own address, with accept_local on.
  row 8
  zt-node 1 sysctl -qw net.ipv4.conf.all.accept_local=1 net.ipv4.conf.eth0.accept_local=1
  zt-node 1 sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.eth0.rp_filter=0
  before=$(invalid 1)
  $ATTACK send 10.250.0.1 10.250.0.1 "$GROUP" dissolve
  wait_for 60 eval '[ "$(invalid 1)" -gt "$before" ]' || fail "row 8: the packet from node 1's own address was not counted"
  unchanged

  # E. The earlier attacks.
  row E
  before=$(invalid 1)
  for what in pastlen count "kind 0" "kind 9" "kind 33" "kind 200" big; do
    # shellcheck disable=SC2086
    zt-node 2 $ATTACK send 10.250.0.2 10.250.0.1 "$GROUP" $what
  done
  $FLOOD --from 10.250.0.250 --to 10.250.0.1 --kind random --count 1 >/dev/null
  wait_for 60 eval '[ "$(invalid 1)" -ge $((before + 6)) ]' || fail "row E: $(($(invalid 1) - before)) counted"
  unchanged
else
  # 3. Made-up signatures from the switch, then forged from node 2.
  row 3
  version=$(zt-node 1 python3 "$here/tpsv_packets.py" segment | awk '{print $5}')
  checked=$(zt-node 1 sh -c 'cat /var/ha/log/tpsv.*[0-9]' | grep -c "Message authentication failure" || true)
  $FLOOD --from 10.250.0.250 --to 10.250.0.1,10.250.0.2,10.250.0.3 --kind signed --version "$version" \
    --rate 290000 --seconds 3 >"$work/flood3"
  echo "$mode: row 3: $(cat "$work/flood3")"
  [ "$(zt-node 1 sh -c 'cat /var/ha/log/tpsv.*[0-9]' | grep -c "Message authentication failure" || true)" = "$checked" ] ||
    fail "row 3: a signature from the unlisted switch was checked"
  $FLOOD --from 10.250.0.2 --to 10.250.0.1 --kind signed --version "$version" --rate 100000 --seconds 1 >/dev/null
  unchanged 300

  # R. A signed packet of node 2 again, unchanged (the capture is younger than the window).
  row R
  kill "$capture" 2>/dev/null || true
  wait "$capture" 2>/dev/null || true
  read -r dst packet <<<"$($ATTACK pick "$work/n2.pcap" 10.250.0.2)" || fail "row R: no signed packet of node 2"
  k=${dst##*.}
  before=$(invalid "$k")
  zt-node 2 $ATTACK replay 10.250.0.2 "$dst" "$packet"
  wait_for 60 eval '[ "$(invalid "$k")" -gt "$before" ]' || fail "row R: node $k took the replay"
  unchanged

  # 4. Forged life of a cut node.
  row 4
  zt-cut 3
  $FLOOD --from 10.250.0.3 --to 10.250.0.1,10.250.0.2 --kind random --every-ms 100 --seconds 45 >/dev/null &
  r=$!
  $FLOOD --from 10.250.0.3 --to 10.250.0.1,10.250.0.2 --kind heartbeat --group "${GID%%:*}:${GID##*:}" \
    --every-ms 100 --seconds 45 >/dev/null &
  h=$!
  # Nodes 1 and 2 are the subject; node 3 learns it is alone on its own clock (its module
  # finds its adapter silent, the daemon disables it 8 s later).
  wait_groups 40 "1 2" || { show_nodes; fail "row 4: node 3 stayed a member of nodes 1 and 2"; }
  echo "$mode: row 4: node 3 left at $SECONDS s while forged datagrams came from its address"
  kill "$r" "$h" 2>/dev/null || true
  zt-cut -u 3
  wait_group 3 60 || { show_nodes; fail "row 4: node 3 did not come back"; }
  [ "$(pids)" = "$PIDS" ] || fail "row 4: a daemon ended"
  no_fault_logged
fi
echo "$mode: attacks: all rows passed ($SECONDS s)"
