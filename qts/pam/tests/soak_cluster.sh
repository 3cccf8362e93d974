#!/usr/bin/env bash
# A long run of the topology daemon on a secure cluster of 3 nodes (packets signed,
# realm CLUSTER; H = 1 s, F = 4), with the faults made by nft:
#  1. the group stays one stable group of 3, with the same id, for HOLD seconds (150:
#     past the 121-s window of the signed packets, which stale stamps would fail);
#  2. the switch drops only what node 2 sends to node 3 (iifname zt-n2 oifname zt-n3):
#     within 120 s every node shows a stable group, and then in the next SETTLE seconds
#     (120) a client of each node hears at most 2 HB_ADAPTER_NEW_GROUP (no flapping);
#  3. the cut removed, every node drops 5 % of the daemons' datagrams at random for
#     LOSS seconds (300): no node hears of a node death, 2 to 10 % are dropped.
# No daemon logs a stuck thread, its CPU watchdog or a failed check. Then broadcast.sh
# runs on a cluster of 16 nodes.
#   soak_cluster.sh [--short] [--stage DIR]
#     from a shell: starts its clusters (tools/run --nodes 3 --secure, then --nodes 16);
#     --short: HOLD 5, no one-way cut, LOSS 60 and no 16 nodes (the ctest
#     tpsv_soak_short)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
top=$here/../../..

short=0 stage=()
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=1; shift ;;
    --stage) stage=(--stage "$2"); shift 2 ;;
    *) echo "usage: soak_cluster.sh [--short] [--stage DIR]" >&2; exit 2 ;;
  esac
done
args=()
[ "$short" = 0 ] || args=(--short)
if [ -z "${ZT_NODES:-}" ]; then
  # The topology daemons alone, as the scripts that start their own clusters have them.
  export TPSV_WITH_GRSV=0
  "$top/tools/run" "${stage[@]}" --nodes 3 --secure -- "$here/${0##*/}" "${args[@]}"
  [ "$short" = 1 ] || "$top/tools/run" "${stage[@]}" --nodes 16 -- "$here/broadcast.sh"
  exit 0
fi
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$top/tools/run" --cluster secure "$0" "${args[@]}"
. "$here/tpsv_cluster_lib.sh"

hold=150 settle=120 loss=300
[ "$short" = 0 ] || { hold=5 loss=60; }
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
[ "$(echo "$ZT_NODES" | wc -w)" = 3 ] || fail "soak_cluster.sh needs 3 nodes"

end_startup_deaths
# 1. The secure group holds.
wait_groups 90 "$ZT_NODES" || { show_nodes; fail "no stable group of 3 within 90 s"; }
first=$GROUP_IDS
subscribers=()
for k in $ZT_NODES; do
  zt-node "$k" "$CLIENT" subscribe --adapters >"$work/n$k.adapters" 2>&1 &
  subscribers+=($!)
done
# From here on, a new group is news.
news() { # FILE LINE: the HB_ADAPTER_NEW_GROUP events of FILE after its LINE-th line
  tail -n +"$(($2 + 1))" "$1" | grep -c "kind=HB_ADAPTER_NEW_GROUP" || true
}
marks=()
for k in $ZT_NODES; do
  subscribed "$work/n$k.adapters" HB_ADAPTER_NEW_GROUP
  marks+=("$(wc -l <"$work/n$k.adapters")")
done
end=$((SECONDS + hold))
while [ "$SECONDS" -lt "$end" ]; do
  wait_groups 60 "$ZT_NODES" && [ "$GROUP_IDS" = "$first" ] || { show_nodes; fail "the secure group $first did not hold"; }
  sleep 2
done
i=0
for k in $ZT_NODES; do
  new=$(news "$work/n$k.adapters" "${marks[i]}")
  i=$((i + 1))
  [ "$new" = 0 ] || fail "node $k: $new new groups while the secure group should hold"
done
echo "secure: group $first stable for $hold s"
no_fault_logged

# 2. One way cut.
if [ "$short" = 0 ]; then
  nft add table bridge zt
  nft add chain bridge zt cut '{ type filter hook forward priority 0; }'
  t0=$SECONDS
  nft add rule bridge zt cut iifname zt-n2 oifname zt-n3 drop
  marks=()
  for k in $ZT_NODES; do marks+=("$(wc -l <"$work/n$k.adapters")"); done
  # The cut takes effect (some node leaves the group), then the groups settle.
  end=$((SECONDS + 120))
  changed() {
    local i=0 k
    for k in $ZT_NODES; do
      [ "$(news "$work/n$k.adapters" "${marks[i]}")" = 0 ] || return 0
      i=$((i + 1))
    done
    return 1
  }
  until changed && stable_everywhere; do
    [ "$SECONDS" -lt "$end" ] || { show_nodes; fail "not every node stable within 120 s of the one-way cut"; }
    sleep 0.5
  done
  marks=()
  for k in $ZT_NODES; do marks+=("$(wc -l <"$work/n$k.adapters")"); done
  echo "one-way: every node stable after $((SECONDS - t0)) s"
  sleep "$settle"
  i=0
  for k in $ZT_NODES; do
    new=$(news "$work/n$k.adapters" "${marks[i]}")
    i=$((i + 1))
    echo "node $k: $new HB_ADAPTER_NEW_GROUP in $settle s"
    [ "$new" -le 2 ] || { show_nodes; fail "node $k: $new new groups in $settle s under the one-way cut"; }
  done
  no_fault_logged
  heal
  wait_groups 60 "$ZT_NODES" || { show_nodes; fail "no stable group of 3 within 60 s of removing the one-way cut"; }
fi

# 3. Loss.
# (not the clients that ended the start-up deaths: their leaving would start new ones)
kill "${subscribers[@]}" 2>/dev/null || true
loss_run "$loss" "$work"
echo "soak: passed (hold $hold s, loss $loss s$([ "$short" = 1 ] || echo ", one-way settle $settle s"))"
