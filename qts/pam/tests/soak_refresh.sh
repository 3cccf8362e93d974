#!/usr/bin/env bash
# Repeated refreshes of a running cluster: COUNT refreshes (default 100) alternate two
# configurations that differ only in their sensitivity, each brought in by the first
# node's request and followed by the others; afterwards every node runs the last one,
# in one stable group with the group id of the start, and holds as many allocated
# blocks (Num_Outstanding_Malloc) as before the first. With --valgrind K node K's
# daemon runs under valgrind meanwhile (its list then has a sensitivity of 8, so that
# valgrind's slowness stays within what the others allow), and no invalid read or write
# may be reported.
#   soak_refresh.sh [--count N] [--no-quiesce] [--valgrind K]
#       on the switch of testhost/zt-cluster (ctest tpsv_refresh_repeat runs
#       --count 5 --no-quiesce); --no-quiesce (realm CLUSTER, environment PELMORAN: each
#       refresh at once, a 10-s grace) sets the first list, so it needs zt-cluster, not
#       tools/run --nodes N
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
count=100 quiesce=1 vnode="" args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --count) count=$2; shift 2 ;;
    --no-quiesce) quiesce=0; shift ;;
    --valgrind) vnode=$2; shift 2 ;;
    *) echo "usage: soak_refresh.sh [--count N] [--no-quiesce] [--valgrind K]" >&2; exit 2 ;;
  esac
done
case "$count" in ''|*[!0-9]*|0) echo "soak_refresh.sh: --count takes a number above 0" >&2; exit 2 ;; esac
sens=4
[ -z "$vnode" ] || sens=8
[ "$quiesce" -eq 1 ] || LIST_HEADER=$'*!TS_realm=CLUSTER\n*!TS_environment=PELMORAN'
. "$here/tpsv_cluster_lib.sh"
. "$here/tpsv_refresh_lib.sh"
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "soak_refresh.sh: run it under testhost/zt-cluster" >&2; exit 2; }
  put_list 1 1 "$sens"
  exec "$here/../../../tools/run" --cluster "$0" "${args[@]}"
fi
trap 'rc=$?; [ "$rc" -eq 0 ] || show_nodes' EXIT

n=$(echo "$ZT_NODES" | wc -w)
wait_group "$n" 90 || fail "no stable group of $n within 90 s"
if [ -n "$vnode" ]; then
  # The node's daemon again, under valgrind, with the same definition otherwise.
  vlog=/var/ha/log/valgrind.tpsvd
  zt-node "$vnode" svcdown -s tpsv >/dev/null
  end=$((SECONDS + 60))
  until zt-node "$vnode" svcls -s tpsv | grep -q inoperative; do
    [ "$SECONDS" -lt "$end" ] || fail "node $vnode's daemon did not stop"
    sleep 0.5
  done
  zt-node "$vnode" svcchange -s tpsv -p /usr/bin/valgrind \
    -a "--log-file=$vlog --error-limit=no /usr/sbin/kestiv/bin/tpsvd" >/dev/null
  zt-node "$vnode" svcup -s tpsv >/dev/null
  wait_group "$n" 180 || fail "no stable group of $n with valgrind on node $vnode"
fi
gid0=$(gid 1)
declare -A before
for k in $ZT_NODES; do before[$k]=$(mallocs "$k"); done

inst=1
for i in $(seq 1 "$count"); do
  inst=$((inst + 1))
  put_list "$inst" 1 $((sens + i % 2))
  zt-node 1 tpsvctrl -r || fail "refresh $i: tpsvctrl -r"
  # Wait out the grace as well: a peer in its refresh grace follows no new instance.
  wait_instance "$inst" 180 || fail "refresh $i: instance $inst not in force everywhere"
done
wait_group "$n" 90 || fail "no stable group after $count refreshes"
[ "$(gid 1)" = "$gid0" ] || fail "group id changed from $gid0 to $(gid 1)"
for k in $ZT_NODES; do
  after=$(mallocs "$k")
  [ -n "$after" ] && [ "$after" = "${before[$k]}" ] ||
    fail "node $k: Num_Outstanding_Malloc ${before[$k]} before, $after after $count refreshes"
done
if [ -n "$vnode" ]; then
  zt-node "$vnode" svcdown -s tpsv >/dev/null
  end=$((SECONDS + 120))
  until zt-node "$vnode" svcls -s tpsv | grep -q inoperative; do
    [ "$SECONDS" -lt "$end" ] || fail "node $vnode's daemon did not stop under valgrind"
    sleep 1
  done
  report=$(zt-node "$vnode" sh -c "cat $vlog*")
  ! grep -E 'Invalid (read|write)' <<<"$report" || fail "valgrind on node $vnode: $(head -60 <<<"$report")"
  grep -q 'ERROR SUMMARY' <<<"$report" || fail "valgrind on node $vnode wrote no summary"
  echo "valgrind, node $vnode: $(grep 'ERROR SUMMARY' <<<"$report" | tail -1)"
fi
echo "refreshes: $count on $n nodes, group $gid0 stable, Num_Outstanding_Malloc $(for k in $ZT_NODES; do printf '%s ' "${before[$k]}"; done)kept"
