# Helpers of the cluster scripts of the topology daemon, sourced on the switch of a
# cluster that tools/run --cluster set up (every node runs svcmaster and tpsv).
#   wait_group N SECONDS   every node's tpsv shows one stable group of N members
#   kv K KEY               a value of node K's key-value status (gsstatusc -s tpsv)
#   fail TEXT              reports and ends the script with status 1
CLIENT=/usr/lib/zt-test/tpsvclient

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

kv() {
  zt-node "$1" gsstatusc -s tpsv 2>/dev/null | sed -n "s/^$2://p" | head -1
}

# Every node: members N and state S on the first network, and all of them the same
# group id.
wait_group() {
  local n=$1 limit=$2 end k ids
  end=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$end" ]; do
    ids=""
    for k in $ZT_NODES; do
      local status
      status=$(zt-node "$k" gsstatusc -s tpsv 2>/dev/null) || status=""
      grep -q ",Mbrs:$n\$" <<<"$status" && grep -q ",St:S\$" <<<"$status" || { ids=""; break; }
      ids+="$(sed -n 's/^Network_Name:[^,]*,Group_ID_Addr://p' <<<"$status" | head -1) "
    done
    if [ -n "$ids" ] && [ "$(tr ' ' '\n' <<<"$ids" | sed '/^$/d' | sort -u | wc -l)" = 1 ]; then
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# Dumps what each node says, for a failure's report.
show_nodes() {
  for k in $ZT_NODES; do
    echo "--- node $k"
    zt-node "$k" svcls -l -s tpsv 2>&1 | head -40
    zt-node "$k" sh -c 'tail -30 /var/ha/log/tpsv.*[0-9] 2>/dev/null; cat /var/ha/log/tpsv.err 2>/dev/null | tail -5'
  done >&2
}
