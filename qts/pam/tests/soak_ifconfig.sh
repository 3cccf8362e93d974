#!/usr/bin/env bash
# Interface cycles on a cluster of 3 nodes: node 2 is told its interface went down
# (HB_IFCONFIG_DOWN) and came back (HB_IFCONFIG_UP) CYCLES times; each cycle waits until
# node 2 shows its adapter disabled, then enabled again, and then until all three hold
# one stable group again under a new group id (the others have seen node 2 go and come
# back). With --fast only the last cycle waits for the group: node 2 comes and goes
# faster than the others see it die. The daemon's count of outstanding allocations on
# node 2 must end where it was, and the group stable.
#   soak_ifconfig.sh [--cycles N] [--fast]   (default 100 cycles, about 20 minutes); the
#                      ctest tpsv_serial_ifconfig runs --cycles 3 --fast (serial_ifconfig.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster "$0" "$@"
. "$here/tpsv_cluster_lib.sh"

cycles=100 fast=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cycles) cycles=$2; shift 2 ;;
    --fast) fast=1; shift ;;
    *) fail "usage: soak_ifconfig.sh [--cycles N] [--fast]" ;;
  esac
done
net=heartbeat_ring
[ "$(echo "$ZT_NODES" | wc -w)" = 3 ] || fail "soak_ifconfig.sh needs 3 nodes"
end_startup_deaths
wait_for 100 net_stable "$net" 3 1 2 3 || { show_nodes; fail "no stable group of 3 within 100 s"; }

disabled() { [ "$(kv 2 "Network_Name:$net,St")" = D ]; }
enabled() { ! disabled; }
new_group() { [ "$(group_of 1 "$net")" != "$1" ] && net_stable "$net" 3 1 2 3; }
# The smallest of three readings: a reading may catch a packet or a record in flight.
allocations() {
  local least="" m
  for _ in 1 2 3; do
    m=$(kv 2 Num_Outstanding_Malloc)
    [ -n "$m" ] || fail "node 2: no Num_Outstanding_Malloc"
    { [ -z "$least" ] || [ "$m" -lt "$least" ]; } && least=$m
    sleep 0.3
  done
  echo "$least"
}
# The count once it holds still (six equal readings half a second apart, within 30 s):
# records of the group's forming may still come a while after it is stable, on a loaded
# machine seconds after, and a baseline read before them is low.
steady_allocations() {
  local last="" m same=0 end=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$end" ] && [ "$same" -lt 6 ]; do
    m=$(kv 2 Num_Outstanding_Malloc)
    [ -n "$m" ] || fail "node 2: no Num_Outstanding_Malloc"
    if [ "$m" = "$last" ]; then same=$((same + 1)); else same=1 last=$m; fi
    sleep 0.5
  done
  echo "$last"
}
cycle() { # N SETTLE
  local gid t0=$SECONDS t1 t2
  gid=$(group_of 1 "$net")
  zt-node 2 "$CLIENT" raw HB_IFCONFIG_DOWN 0000 >/dev/null
  wait_for 30 disabled || fail "cycle $1: node 2's adapter not disabled after HB_IFCONFIG_DOWN"
  t1=$SECONDS
  zt-node 2 "$CLIENT" raw HB_IFCONFIG_UP 0000 >/dev/null
  wait_for 30 enabled || fail "cycle $1: node 2's adapter not enabled after HB_IFCONFIG_UP"
  t2=$SECONDS
  [ "$2" = 1 ] && { wait_for 60 new_group "$gid" || { show_nodes; fail "cycle $1: no stable group of 3 after HB_IFCONFIG_UP"; }; }
  echo "ifconfig: cycle $1: disabled after $((t1 - t0)) s, enabled after $((t2 - t1)) s, in the group after $((SECONDS - t2)) s"
}

before=$(steady_allocations)
for i in $(seq 1 "$cycles"); do
  cycle "$i" "$([ "$fast" = 0 ] || [ "$i" = "$cycles" ] && echo 1 || echo 0)"
  [ $((i % 10)) -ne 0 ] || echo "ifconfig: $i cycles ($SECONDS s)"
done
# Records of the last cycle's group change (timers, packets in flight) may still be
# there a moment after the group is whole: a leak stays, they go.
after=$(allocations)
settle=$((SECONDS + 30))
while [ "$after" -gt "$before" ] && [ "$SECONDS" -lt "$settle" ]; do
  sleep 1
  after=$(allocations)
done
echo "ifconfig: $cycles cycles, Num_Outstanding_Malloc on node 2 $before before, $after after ($SECONDS s)"
[ "$after" -le "$before" ] || fail "node 2 holds $((after - before)) more allocations after $cycles cycles"
