# Helpers of the cluster scripts of the topology daemon, sourced on the switch of a
# cluster that tools/run --cluster set up (every node runs svcmaster and tpsv).
#   wait_group N SECONDS   every node's tpsv shows one stable group of N members
#   kv K KEY               a value of node K's key-value status (gsstatusc -s tpsv)
#   fail TEXT              reports and ends the script with status 1
CLIENT=/usr/lib/zt-test/tpsvclient

fail() {
  echo "FAIL: $* ($SECONDS s)" >&2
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

#   wait_for SECONDS CMD...         runs CMD until it succeeds; 1 when it never did
#   log_count K TEXT                lines of node K's service log holding TEXT
#   net_stable NET N K...           nodes K... show one stable group of N on network NET
#   group_of K NET                  node K's group id on network NET (ADDRESS/INSTANCE)
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.3
  done
}

log_count() {
  zt-node "$1" sh -c 'cat /var/ha/log/tpsv.[0-9]*.[0-9]* 2>/dev/null' | grep -cF -- "$2" || true
}

net_stable() {
  local net=$1 n=$2 k status ids=""
  shift 2
  for k in "$@"; do
    status=$(zt-node "$k" gsstatusc -s tpsv 2>/dev/null) || return 1
    grep -qxF "Network_Name:$net,Mbrs:$n" <<<"$status" && grep -qxF "Network_Name:$net,St:S" <<<"$status" || return 1
    ids+="$(sed -n "s/^Network_Name:$net,Group_ID_\(Addr\|Inst\)://p" <<<"$status" | paste -sd/) "
  done
  [ "$(tr ' ' '\n' <<<"$ids" | sed '/^$/d' | sort -u | wc -l)" = 1 ]
}

group_of() {
  echo "$(kv "$1" "Network_Name:$2,Group_ID_Addr")/$(kv "$1" "Network_Name:$2,Group_ID_Inst")"
}
