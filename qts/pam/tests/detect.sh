#!/usr/bin/env bash
# Death detection on a cluster of 3 nodes (H = TS_Frequency 1 s, F = TS_Sensitivity 4).
# Each trial waits a random time of 0 to H seconds, cuts node 3 off the network (it is
# the group's leader: its death goes to the crown prince) and reads the times at which
# a subscribed client on node 1 hears of it. A module watches its neighbour every 2H
# with sensitivity F, so an adapter death is known within Ba = 2HF + 2H (one round of
# the commit after it) and a node death within Bn = Ba + H. A trial passes when
#   HB_ADAPTER_DEATH <= Ba + 1 s and >= 2H(F-1) (a monitor that fires early fails),
#   HB_NODE_DEATH <= Bn + 1 s,
#   nodes 1 and 2 never hear of each other's death,
# and joining node 3 again brings HB_NODE_JOIN and 3 members within 60 s; the module of
# node 3's watcher (ifmod_ip) logged echoes and the check of its own adapter at the 2nd
# miss and reported the remote adapter with its own adapter up. Before the trials, node
# 2's heartbeats are captured (tcpdump): a HEART_BEAT at least every second, to one
# neighbour. Where the build's tests assert no time (ZT_TIME_BOUNDS=off: the sanitizers')
# the times and the count of heartbeats are reported, not judged: the events must still
# come (waited for longer), from the right nodes, and no false death.
#   detect.sh [--trials N]    (default 10, about 5 minutes; the ctests run three of one trial each)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster "$0" "$@"
. "$here/tpsv_cluster_lib.sh"

trials=10
[ "${1:-}" = "--trials" ] && trials=$2
H=1 F=4
Ba=$((2 * H * F + 2 * H)) Bn=$((2 * H * F + 3 * H)) early=$((2 * H * (F - 1)))
bounds=on capture=5 wait_death=15 wait_join=60
time_bounds || bounds=off capture=10 wait_death=60 wait_join=90
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

[ "$(echo "$ZT_NODES" | wc -w)" = 3 ] || fail "detect.sh needs 3 nodes"
end_startup_deaths
wait_group 3 90 || { show_nodes; fail "no stable group of 3 within 90 s"; }

# Node 2's heartbeats, read by the Python reading of the packets.
zt-node 2 timeout "$capture" tcpdump -i eth0 -n -U -w - 'udp dst port 4890 and src host 10.250.0.2' \
  >"$work/hb.pcap" 2>/dev/null || true
python3 - "$work/hb.pcap" "$bounds" "$capture" <<'EOF' || fail "heartbeats of node 2"
import struct, sys
sys.path.insert(0, "/usr/lib/zt-test")
from tpsvwire.packet import Packet, Kind
data = open(sys.argv[1], "rb").read()
assert len(data) >= 24, "no capture"
little = data[:4] in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1")
e = "<" if little else ">"
at, beats = 24, []
while at + 16 <= len(data):
    sec, usec, caplen, _ = struct.unpack(e + "IIII", data[at:at + 16])
    frame = data[at + 16:at + 16 + caplen]
    at += 16 + caplen
    ihl = (frame[14] & 0x0F) * 4
    dst = ".".join(str(b) for b in frame[30:34])
    payload = frame[14 + ihl + 8:]
    p = Packet.decode(payload)
    if p.kind == Kind.HEART_BEAT:
        beats.append((sec + usec / 1e6, dst))
targets = {d for _, d in beats}
gaps = [b[0] - a[0] for a, b in zip(beats, beats[1:])]
print(f"heartbeats of node 2 in {sys.argv[3]} s: {len(beats)} to {sorted(targets)},"
      f" gaps of at most {max(gaps, default=0):.2f} s")
assert beats and len(targets) == 1 and "10.250.0.2" not in targets, beats
# The module repeats the heartbeat each second; the daemon's heartbeating thread sends
# the same record from its own socket every cycle besides, so beats may come closer
# together, but never more than 1.5 s apart.
if sys.argv[2] == "on":
    assert 4 <= len(beats) <= 12, beats
    assert all(g <= 1.5 for g in gaps), gaps
else:
    print("heartbeats of node 2: 4 to 12 in 5 s, at most 1.5 s apart: not asserted (ZT_TIME_BOUNDS=off)")
EOF

# Events as node 1 and node 2 hear them.
zt-node 1 "$CLIENT" subscribe --adapters >"$work/n1.adapters" 2>&1 &
zt-node 1 "$CLIENT" subscribe --nodes >"$work/n1.nodes" 2>&1 &
zt-node 2 "$CLIENT" subscribe --nodes >"$work/n2.nodes" 2>&1 &
# A new subscriber is told the current state first: from then on it hears the news.
subscribed "$work/n1.adapters" HB_ADAPTER_NEW_GROUP
subscribed "$work/n1.nodes" HB_CONFIGURATION_UPDATE
subscribed "$work/n2.nodes" HB_CONFIGURATION_UPDATE

# The module's log on node K (its current file).
mlog() { zt-node "$1" sh -c 'cat /var/ha/run/tpsv/nim.tpsv.eth0 2>/dev/null'; }

failed=0
for trial in $(seq 1 "$trials"); do
  declare -A mark=()
  for k in 1 2; do mark[$k]=$(mlog "$k" | wc -l); done
  sleep "$(python3 -c "import random; print(random.uniform(0, $H))")"
  t0=$(date +%s.%N)
  zt-cut 3
  adapter="" node=""
  end=$((SECONDS + Bn + wait_death))
  while [ "$SECONDS" -lt "$end" ]; do
    adapter=$(first_after "$work/n1.adapters" "$t0" HB_ADAPTER_DEATH "10.250.0.3:")
    node=$(first_after "$work/n1.nodes" "$t0" HB_NODE_DEATH "nodes=3")
    [ -n "$adapter" ] && [ -n "$node" ] && break
    sleep 0.2
  done
  verdict=$(python3 - "$t0" "${adapter:-0}" "${node:-0}" "$Ba" "$Bn" "$early" "$bounds" <<'EOF'
import sys
t0, adapter, node, ba, bn, early = map(float, sys.argv[1:7])
bounds = sys.argv[7] == "on"
a = adapter - t0 if adapter else None
n = node - t0 if node else None
heard = a is not None and n is not None
within = heard and early <= a <= ba + 1 and n <= bn + 1
fmt = lambda v: "none" if v is None else f"{v:.2f}"
print(("pass" if (within if bounds else heard) else "FAIL") +
      f" adapter death {fmt(a)} s (bounds {early:.0f} to {ba + 1:.0f}), node death {fmt(n)} s (bound {bn + 1:.0f})" +
      ("" if bounds else ", the bounds not asserted (ZT_TIME_BOUNDS=off)" + ("" if within else ": outside them")))
EOF
)
  echo "trial $trial: $verdict"
  [[ "$verdict" == pass* ]] || failed=1
  # Node 3's watcher: the one whose module reported it.
  watcher=""
  for k in 1 2; do
    new=$(mlog "$k" | tail -n "+$((${mark[$k]} + 1))")
    grep -q "Local adapter is up: issuing notification for remote adapter" <<<"$new" && watcher=$k && break
  done
  if [ -z "$watcher" ]; then
    echo "trial $trial: FAIL no module reported node 3's adapter with its own adapter up"
    failed=1
  else
    second=$(grep -m1 -A3 "Missed HBs: 2\. Limit: 4" <<<"$new" || true)
    grep -q "Starting sending ICMP ECHOs." <<<"$second" && grep -q "Invoking netmon" <<<"$second" || {
      echo "trial $trial: FAIL node $watcher's module: no echoes and no check of its adapter at the 2nd miss"
      failed=1
    }
    echo "trial $trial: node $watcher's module reported, after $(grep -c 'Heartbeat was NOT received' <<<"$new") misses"
  fi
  t1=$(date +%s.%N)
  zt-cut -u 3
  joined=""
  end=$((SECONDS + wait_join))
  while [ "$SECONDS" -lt "$end" ]; do
    joined=$(first_after "$work/n1.nodes" "$t1" HB_NODE_JOIN "nodes=3")
    [ -n "$joined" ] && wait_group 3 1 && break
    joined=""
    sleep 0.5
  done
  if [ -z "$joined" ]; then
    echo "trial $trial: FAIL node 3 did not join again within $wait_join s"
    show_nodes
    failed=1
  fi
done

# Nodes 1 and 2 never lost each other.
grep -E "kind=HB_NODE_DEATH .*nodes=([0-9,]*,)?2(,|$)" "$work/n1.nodes" && { echo "FAIL: node 1 heard node 2 die"; failed=1; }
grep -E "kind=HB_NODE_DEATH .*nodes=([0-9,]*,)?1(,|$)" "$work/n2.nodes" && { echo "FAIL: node 2 heard node 1 die"; failed=1; }
[ "$failed" = 0 ] || { echo "--- node 1 heard:"; cat "$work/n1.adapters" "$work/n1.nodes"; exit 1; }
if [ "$bounds" = on ]; then
  echo "detect: $trials trials within the bounds"
else
  echo "detect: $trials trials, every death heard (times not asserted: ZT_TIME_BOUNDS=off)"
fi
