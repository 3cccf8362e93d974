#!/usr/bin/env bash
# Floods the daemons of a cluster of 3 nodes (H = 1 s, F = 4) from the switch at 300,000
# datagrams a second for 120 s, and then checks that every daemon lived through it (the
# same process, no watchdog or stuck-thread record) and that the group is whole again
# within the detection bound after the flood stopped (2HF + 2H = 10 s, for a group that
# the flood did not break; else the bound of a rejoin, converge.sh's 41 s). Unsigned: the
# well-formed heartbeats forged from node 1 to node 2 of the attack that ended daemons;
# signed: made-up signatures of the key's version from the switch's address, outside
# the machines list, to all three nodes. A long run, not a test (the README names it).
#   tools/run --nodes 3 [--secure] -- qts/pam/tests/flood.sh [--seconds S] [--rate N]
#   testhost/zt-cluster --stage build/default/stage --nodes 3 -- qts/pam/tests/flood.sh
#     [--secure] [--seconds S] [--rate N]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
seconds=120 rate=300000 security=plain
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    --secure) security=secure; shift ;;
    *) echo "usage: flood.sh [--secure] [--seconds S] [--rate N]" >&2; exit 2 ;;
  esac
done
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  args=(--seconds "$seconds" --rate "$rate")
  [ "$security" = plain ] || args+=(--secure)
  exec "$here/../../../tools/run" --cluster "$security" "$0" "${args[@]}"
fi
. "$here/tpsv_cluster_lib.sh"
FLOOD=/usr/lib/zt-test/tpsv_flood
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
# tools/run --secure sets security up itself: its key segment says so.
signed=$(zt-node 1 python3 "$here/tpsv_packets.py" segment 2>/dev/null | awk '{print $4}' || echo 0)

ip addr add 10.250.0.250/24 dev zt-br 2>/dev/null || true
end_startup_deaths
wait_group 3 90 || { show_nodes; fail "no stable group of 3 within 90 s"; }
pids() { for k in $ZT_NODES; do zt-node "$k" pidof tpsvd || echo none; done | paste -sd' '; }
cpu() { zt-node "$1" sh -c 'set -- $(cat /proc/$(pidof tpsvd)/stat); echo $((${14} + ${15}))'; }
PIDS=$(pids)
gid=$(kv 1 Network_Name:heartbeat_ring,Group_ID_Addr):$(kv 1 Network_Name:heartbeat_ring,Group_ID_Inst)
declare -A before_cpu before_invalid
for k in $ZT_NODES; do
  before_cpu[$k]=$(cpu "$k")
  before_invalid[$k]=$(kv "$k" Invalid_Mesg | grep . || echo 0)
done
# Three senders share the rate: one process alone may not keep up on a busy machine.
senders=3 floods=()
for i in $(seq 1 $senders); do
  if [ "$signed" = 1 ]; then
    version=$(zt-node 1 python3 "$here/tpsv_packets.py" segment | awk '{print $5}')
    what="made-up signatures of key version $version from 10.250.0.250 to nodes 1-3"
    $FLOOD --from 10.250.0.250 --to 10.250.0.1,10.250.0.2,10.250.0.3 --kind signed --version "$version" \
      --rate $((rate / senders)) --seconds "$seconds" >"$work/sent.$i" &
  else
    what="heartbeats forged from node 1 to node 2"
    $FLOOD --from 10.250.0.1 --to 10.250.0.2 --kind heartbeat --group "$gid" --rate $((rate / senders)) \
      --seconds "$seconds" >"$work/sent.$i" &
  fi
  floods+=($!)
done
flood=${floods[0]}
echo "flood: $what, $rate a second for $seconds s ($SECONDS s)"
broke=0
while kill -0 "$flood" 2>/dev/null; do
  sleep 10
  [ "$(pids)" = "$PIDS" ] || { show_nodes; fail "a daemon ended under the flood ($(pids), was $PIDS)"; }
  no_fault_logged
  if ! wait_group 3 1; then
    broke=1
    echo "flood: the group of 3 is broken at $SECONDS s"
  fi
done
wait "${floods[@]}" || true
stopped=$SECONDS
echo "flood: sent $(cat "$work"/sent.* | awk '{n += $2} END {print n}') in $seconds s by $senders senders"
[ "$(pids)" = "$PIDS" ] || fail "a daemon ended under the flood"
no_fault_logged
bound=10
[ "$broke" = 0 ] || bound=41
wait_group 3 "$bound" || { show_nodes; fail "no group of 3 within $bound s after the flood stopped"; }
echo "flood: one group of 3 again $((SECONDS - stopped)) s after the flood stopped (bound $bound s)"
for k in $ZT_NODES; do
  used=$(($(cpu "$k") - before_cpu[$k]))
  refused=$(($(kv "$k" Invalid_Mesg | grep . || echo 0) - before_invalid[$k]))
  echo "flood: node $k: $refused datagrams refused and counted, $((used / 100)) s of CPU"
done
echo "flood: all daemons lived"
