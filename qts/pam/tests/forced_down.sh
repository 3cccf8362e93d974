#!/usr/bin/env bash
# Forced-down and boot-to-service addresses on 3 nodes of realm MIRVA, one base network
# "mirva" of two rings: mirva_0 on eth0 (10.250.0.K, the service network) and mirva_1 on
# eth1 (10.250.1.K). Service addresses: 10.250.0.102 is node 2's, 10.250.1.101 node 1's.
# Before the daemons start, node 2's eth0 gets its own service address as an alias
# (label eth0:1) and node 3's eth1 holds node 1's service address instead of its boot
# address (it took it over). Then
#  - node 2 moves from boot to service on mirva_0: message 759, its status and its
#    peers' clients name the adapter by the service address;
#  - node 3's adapter on mirva_1 ends disabled on its unused boot offset: no longer in
#    its status, and the other nodes' group on mirva_1 is of 2;
#  - restarted with HB_FORCED_DOWN_DISABLED=YES, nodes 2 and 3 keep their adapters as
#    configured: node 2 on its boot address, node 3's on mirva_1 (down: no interface
#    carries its boot address).
#   testhost/zt-cluster --nodes 3 --nets 2 -- forced_down.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
. "$here/tpsv_cluster_lib.sh"
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "forced_down.sh: run it under testhost/zt-cluster --nodes 3 --nets 2" >&2; exit 2; }
  [ "$ZT_NODES" = "1 2 3" ] && [ "${ZT_NETS:-}" = "0 1" ] || fail "forced_down.sh needs 3 nodes on 2 nets"
  {
    printf '*InstanceNumber=1\n*configId=1\nTS_Frequency=1\nTS_Sensitivity=4\n*!TS_realm=MIRVA\n*!TS_EnableIPAT\n'
    printf 'Network Name mirva_0\nNetwork Type ip\n'
    printf '*!Service Address=10.250.0.102\n*!Node of Service Address=2\n'
    printf '*!Service Address=10.250.1.101\n*!Node of Service Address=1\n'
    for k in 1 2 3; do printf '%s eth0 10.250.0.%s\n' "$k" "$k"; done
    printf 'Network Name mirva_1\nNetwork Type ip\n'
    for k in 1 2 3; do printf '%s eth1 10.250.1.%s\n' "$k" "$k"; done
  } >/var/zt-shared/machines.lst
  zt-node 2 ip addr add 10.250.0.102/24 dev eth0 label eth0:1
  zt-node 3 ip addr del 10.250.1.3/24 dev eth1
  zt-node 3 ip addr add 10.250.1.101/24 dev eth1
  exec "$here/../../../tools/run" --cluster "$0" "$@"
fi
trap 'rc=$?; [ "$rc" -eq 0 ] || show_nodes' EXIT

transition="Successfully completed boot (10.250.0.2) to service (10.250.0.102) transition."
has() { [ "$(kv "$1" "$2")" = "$3" ]; }                   # K KEY VALUE
absent() { ! grep -q "^Network_Name:$2," <<<"$(zt-node "$1" gsstatusc -s tpsv 2>/dev/null)"; } # K NET

# --- the reconciliation at start-up ---------------------------------------------------
wait_for 60 more_lines 2 "$transition" 0 || fail "node 2: no boot-to-service transition"
wait_for 60 net_stable mirva_0 3 1 2 3 || fail "no stable group of 3 on mirva_0"
wait_for 60 net_stable mirva_1 2 1 2 || fail "no stable group of nodes 1 and 2 on mirva_1"
has 2 "Network_Name:mirva_0,Adapter_ID_Addr" 10.250.0.102 || fail "node 2 not on its service address"
has 2 "Network_Name:mirva_0,Adapter_IP_defined" 10.250.0.2 || fail "node 2's boot address not shown"
long=$(zt-node 2 svcls -l -s tpsv)
grep -qE "^mirva_0 +\[ 0\] +3 +3 +S 10\.250\.0\.102 " <<<"$long" && grep -qF "(10.250.0.2 " <<<"$long" ||
  fail "node 2's long status: $long"
for k in 1 2; do
  [ "$(log_count "$k" "2523-26")" = 0 ] ||
    fail "node $k: $(zt-node "$k" sh -c 'cat /var/ha/log/tpsv.[0-9]*.[0-9]*' | grep -F 2523-26)"
done
[ "$(log_count 3 "Adding offset 1 to cascading list.")" = 1 ] || fail "node 3: offset 1 not queued"
absent 3 mirva_1 || fail "node 3's adapter on mirva_1 still monitored"
has 3 "Network_Name:mirva_0,Adapter_ID_Addr" 10.250.0.3 || fail "node 3 not on its boot address on mirva_0"
# Every node's clients know node 2's adapter by its service address: the configuration
# (the leader's, taken at the commit) and the group; its members know whose it is.
service_known() { grep -q "^adapter number=32 node=2 offset=0 address=10.250.0.102 " <<<"$(zt-node "$1" "$CLIENT" config)"; }
for k in 1 2 3; do
  wait_for 30 service_known "$k" || fail "node $k's client configuration: $(zt-node "$k" "$CLIENT" config)"
  [ "$(log_count "$k" "2523-066")" = 0 ] || fail "node $k does not know the member 10.250.0.102"
done
zt-node 1 "$CLIENT" subscribe --adapters --count 3 --seconds 30 >/tmp/forced_down.events
grep -q "kind=HB_ADAPTER_NEW_GROUP .*ids=10.250.0.1:[^,]*,10.250.0.102:[^,]*,10.250.0.3:" /tmp/forced_down.events ||
  fail "node 1's client: $(cat /tmp/forced_down.events)"
echo "start-up: node 2 on its service address, node 3's mirva_1 adapter forced down ($SECONDS s)"

# --- HB_FORCED_DOWN_DISABLED ----------------------------------------------------------
restart() { # K VALUE
  local end=$((SECONDS + 60))
  zt-node "$1" svcdown -s tpsv >/dev/null
  until grep -q inoperative <<<"$(zt-node "$1" svcls -s tpsv)"; do
    [ "$SECONDS" -lt "$end" ] || fail "node $1's daemon did not stop"
    sleep 0.3
  done
  zt-node "$1" svcup -s tpsv -e "HB_FORCED_DOWN_DISABLED=$2" >/dev/null
}
before=$(log_count 2 "$transition")
restart 2 YES
restart 3 YES
wait_for 90 net_stable mirva_0 3 1 2 3 || fail "no stable group of 3 on mirva_0 after the restarts"
has 2 "Network_Name:mirva_0,Adapter_ID_Addr" 10.250.0.2 || fail "node 2 not on its boot address under YES"
[ "$(log_count 2 "$transition")" = "$before" ] || fail "node 2 moved to its service address under YES"
boot_known() { grep -q "^adapter number=32 node=2 offset=0 address=10.250.0.2 " <<<"$(zt-node 1 "$CLIENT" config)"; }
wait_for 30 boot_known || fail "node 1's client configuration: $(zt-node 1 "$CLIENT" config)"
# Node 3's adapter stays on mirva_1 with its boot address, down since no interface has it.
wait_for 30 has 3 "Network_Name:mirva_1,Adapter_ID_Addr" 10.250.1.3 || fail "node 3's mirva_1 adapter not as configured"
has 3 "Network_Name:mirva_1,St" D || fail "node 3's mirva_1 adapter up without its address"
[ "$(log_count 3 "Adding offset 1 to cascading list.")" = 1 ] || fail "node 3 reconciled under YES"
wait_for 30 net_stable mirva_1 2 1 2 || fail "nodes 1 and 2 lost their group on mirva_1"
echo "HB_FORCED_DOWN_DISABLED=YES: nodes 2 and 3 keep their adapters as configured ($SECONDS s)"
no_fault_logged
