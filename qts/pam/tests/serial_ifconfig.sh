#!/usr/bin/env bash
# A cluster of 3 nodes on one IP network, nodes 1 and 3 also joined by a serial line (a
# non-IP network of nimstub: each end's device a socket in /var/zts, which both nodes
# share). The line forms a group of 2; when node 1's socket is removed, each end hears
# HB_ADAPTER_DEATH of the other's adapter and keeps a group of one, while the IP network
# keeps all three. At the same time six interface cycles of node 2 leave its allocations
# where they were and the group stable (soak_ifconfig.sh --cycles 6 --fast; the soak runs
# a hundred).
#   testhost/zt-cluster --nodes 3 --share /var/zts:1,3 -- serial_ifconfig.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
export TPSV_SERIAL_NODES="1 3"
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster "$0" "$@"
. "$here/tpsv_cluster_lib.sh"

line=serial_line
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
[ "$(echo "$ZT_NODES" | wc -w)" = 3 ] || fail "serial_ifconfig.sh needs 3 nodes"
[ -d /var/zts ] || fail "no /var/zts: run under zt-cluster --share /var/zts:1,3"

end_startup_deaths
wait_for 100 net_stable "$line" 2 1 3 || { show_nodes; fail "no group of 2 on the serial line within 100 s"; }
[ -S /var/zts/n1 ] && [ -S /var/zts/n3 ] || fail "the line's sockets: $(ls -l /var/zts)"
echo "serial: nodes 1 and 3 form a group of 2 on the line ($SECONDS s)"

"$here/soak_ifconfig.sh" --cycles 6 --fast &
cycles=$!

for k in 1 3; do
  zt-node "$k" "$CLIENT" subscribe --adapters >"$work/$k.adapters" 2>&1 &
  wait_for 30 grep -q "^event " "$work/$k.adapters" || fail "node $k: no subscription: $(cat "$work/$k.adapters")"
done
rm /var/zts/n1
heard() { grep -q "kind=HB_ADAPTER_DEATH .*ids=\([^ ]*,\)\?$2:" "$work/$1.adapters"; } # K ADDRESS
wait_for 40 heard 1 10.251.0.3 || fail "node 1: no HB_ADAPTER_DEATH of node 3's line adapter: $(cat "$work/1.adapters")"
wait_for 40 heard 3 10.251.0.1 || fail "node 3: no HB_ADAPTER_DEATH of node 1's line adapter: $(cat "$work/3.adapters")"
alone() { [ "$(kv "$1" "Network_Name:$line,Mbrs")" = 1 ]; }
wait_for 30 alone 1 && wait_for 30 alone 3 || fail "the line's ends are not alone"
echo "serial: node 1's socket removed, each end heard the other's death ($SECONDS s)"

wait "$cycles" || fail "the interface cycles failed"
net_stable heartbeat_ring 3 1 2 3 || fail "the IP network is not one stable group of 3"
