#!/usr/bin/env bash
# A cluster forms, as a new user sees it: on every node the topology daemon shows one
# stable group of all nodes (svcls -l -s tpsv: defined, members, state S, the same group
# id everywhere, every node up), its key-value status says the same (gsstatusc -s tpsv),
# and a client on node 2 lists every adapter. The network's name has 14 characters, the
# widest the long form shows, and every status line must arrive whole. No thread started
# with less stack than its warm-up needs.
#   formation.sh        on the switch of testhost/zt-cluster (it sets the nodes up
#                       through tools/run --cluster), or from tools/run --nodes N
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster "$0" "$@"
. "$here/tpsv_cluster_lib.sh"

n=$(echo "$ZT_NODES" | wc -w)
net=heartbeat_ring # 14 characters
wait_group "$n" 90 || { show_nodes; fail "no stable group of $n within 90 s"; }
# The nodes up follow the group once the reachability interval after its commit passed.
all_up() {
  local k
  for k in $ZT_NODES; do [ "$(kv "$k" Num_Node_Up)" = "$n" ] || return 1; done
}
wait_for 60 all_up || { show_nodes; fail "not every node up everywhere within 60 s of the group"; }

groups=""
for k in $ZT_NODES; do
  long=$(zt-node "$k" svcls -l -s tpsv)
  addr=10.250.0.$k
  # "%-14.14s [%2d] %4d %4d  %c %-15.15s %-15.15s": name, offset, defined, members,
  # state, adapter id and group id, none of them cut.
  line=$(grep "^$net \[ 0\] " <<<"$long" | head -1) || fail "node $k: no network line in: $long"
  read -r name index defd mbrs state id gid <<<"$(sed 's/\[ 0\]/0/' <<<"$line")"
  [ "$defd" = "$n" ] && [ "$mbrs" = "$n" ] && [ "$state" = S ] && [ "$id" = "$addr" ] ||
    fail "node $k: $line"
  groups+="$gid "
  grep -qx "  Number of nodes up: $n. Number of nodes down: 0." <<<"$long" || fail "node $k: nodes up? $long"
  grep -qx "HB Interval = 1 secs. Sensitivity = 4 missed beats" <<<"$long" || fail "node $k: tunables? $long"
  # Every thread's stack warm-up fitted its stack.
  [ "$(log_count "$k" "Cannot allocate")" = 0 ] || fail "node $k: a thread's stack warm-up did not fit"

  kv=$(zt-node "$k" gsstatusc -s tpsv)
  for want in "Num_Node_Up:$n" "Num_Node_Config:$n" "Network_Name:$net,Indx:0" "Network_Name:$net,Mbrs:$n" \
              "Network_Name:$net,St:S" "Network_Name:$net,Adapter_ID_Addr:$addr" \
              "Network_Name:$net,Interface_Name:eth0" "Network_Name:$net,HB_Interval:1" \
              "Network_Name:$net,Sensitivity:4" "Status:active" "Group:tpsv"; do
    grep -qxF "$want" <<<"$kv" || fail "node $k: no line \"$want\" in gsstatusc: $kv"
  done
  # The longest lines: a module's counters under the full name.
  grep -qE "^Network_Name:$net\. Missed_hbs_total: [0-9]+$" <<<"$kv" || fail "node $k: module lines? $kv"
done
[ "$(tr ' ' '\n' <<<"$groups" | sed '/^$/d' | sort -u | wc -l)" = 1 ] || fail "group ids differ: $groups"
# Nodes 1 to 3: bits 0x40, 0x20 and 0x10 of the first byte.
if [ "$n" = 3 ]; then
  kv 1 Reachable_Node_0000 | grep -qx 70 || fail "node 1: Reachable_Node_0000 is not 70"
fi

config=$(zt-node 2 "$CLIENT" config)
grep -q "^config local_node=2 adapters=$n " <<<"$config" || fail "tpsvclient on node 2: $config"
[ "$(grep -c '^adapter ' <<<"$config")" = "$n" ] || fail "tpsvclient on node 2 lists: $config"
echo "formation: $n nodes, one stable group $gid"
