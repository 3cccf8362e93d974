#!/usr/bin/env bash
# Repeated refreshes of a running cluster. A first refresh is asked of the first node
# and the others follow (with --restart-modules it brings a new module parameter, and
# every module restarts; else no module does). Then COUNT refreshes
# (default 100) alternate two configurations that differ only in their sensitivity,
# asked of every node: no module restarts, and afterwards every node runs the last one,
# in one stable group with the group id of the first, and holds as many allocated
# blocks (Num_Outstanding_Malloc) as before them. With --valgrind K node K's
# daemon runs under valgrind meanwhile (its list then has a sensitivity of 8, so that
# valgrind's slowness stays within what the others allow), and no invalid read or write
# may be reported.
#   soak_refresh.sh [--count N] [--no-quiesce] [--restart-modules] [--valgrind K]
#       on the switch of testhost/zt-cluster (ctest tpsv_refresh_repeat runs
#       --count 5 --no-quiesce); --no-quiesce (realm CLUSTER, environment PELMORAN: each
#       refresh at once, a 10-s grace) is set by the first list, which this script
#       writes before it runs tools/run --cluster: so it runs under zt-cluster only
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
count=100 quiesce=1 restart=0 vnode="" args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --count) count=$2; shift 2 ;;
    --no-quiesce) quiesce=0; shift ;;
    --restart-modules) restart=1; shift ;;
    --valgrind) vnode=$2; shift 2 ;;
    *) echo "usage: soak_refresh.sh [--count N] [--no-quiesce] [--restart-modules] [--valgrind K]" >&2; exit 2 ;;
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
end_startup_deaths
if [ -n "$vnode" ]; then
  wait_group "$n" 90 || fail "no stable group of $n within 90 s"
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
fi
wait_group "$n" 180 || fail "no stable group of $n"
echo "t=$SECONDS s: a group of $n" >&2
# The first refresh, asked of node 1, which the others follow: with --restart-modules a
# new module parameter, and every module restarts; else a sensitivity, and none does.
# (A first refresh keeps some tables for the next ones: the blocks are counted after it.)
declare -A pids from_k
for k in $ZT_NODES; do pids[$k]=$(module_pids "$k"); from_k[$k]=$(log_lines "$k"); done
param=""
[ "$restart" -eq 0 ] || param="*!NIM_parameters=-l 2"
put_list 2 1 $((sens + 1 - restart)) "$param"
zt-node 1 tpsvctrl -r || fail "tpsvctrl -r of instance 2"
wait_instance 2 180 || fail "instance 2 not in force everywhere"
for k in $ZT_NODES; do
  [ "$(log_since "$k" "${from_k[$k]}" | grep -c 'Starting daemon refresh.')" = 1 ] || fail "node $k: not one refresh"
  now=$(module_pids "$k")
  if [ "$restart" -eq 0 ]; then
    [ "$now" = "${pids[$k]}" ] || fail "node $k: modules ${pids[$k]} restarted ($now)"
    continue
  fi
  [ -n "$now" ] && [ "$now" != "${pids[$k]}" ] || fail "node $k: modules ${pids[$k]} not restarted ($now)"
  for p in $now; do
    zt-node "$k" cat "/proc/$p/cmdline" | tr '\0' ' ' | grep -q -- ' -l 2 ' ||
      fail "node $k: module $p without its new parameter"
  done
  pids[$k]=$now
done
wait_group "$n" 90 || fail "no stable group after the first refresh"
echo "t=$SECONDS s: the first refresh" >&2
gid0=$(gid 1)
declare -A before
# Each reading asks the daemon through the controller: the nodes are read at once.
readers=()
for k in $ZT_NODES; do least_mallocs "$k" >"/tmp/soak_refresh.mallocs.$k" & readers+=($!); done
wait "${readers[@]}"
for k in $ZT_NODES; do before[$k]=$(<"/tmp/soak_refresh.mallocs.$k"); done
inst=2
for i in $(seq 1 "$count"); do
  inst=$((inst + 1))
  put_list "$inst" 1 $((sens + i % 2)) "$param"
  # Every node is asked: one in its refresh grace follows no peer's new instance.
  ask_all || fail "refresh $i: tpsvctrl -r"
  wait_instance "$inst" 180 || fail "refresh $i: instance $inst not in force everywhere"
  for k in $ZT_NODES; do
    [ "$(module_pids "$k")" = "${pids[$k]}" ] || fail "refresh $i: node $k restarted its modules"
  done
  echo "t=$SECONDS s: refresh $i of $count" >&2
done
wait_settled "$inst" 180 || fail "the last refresh's grace does not end"
echo "t=$SECONDS s: the last grace ended" >&2
wait_group "$n" 90 || fail "no stable group after $count refreshes"
[ "$(gid 1)" = "$gid0" ] || fail "group id changed from $gid0 to $(gid 1)"
for k in $ZT_NODES; do
  wait_mallocs "$k" "${before[$k]}" 30 ||
    fail "node $k: Num_Outstanding_Malloc ${before[$k]} before, $(mallocs "$k") after $count refreshes"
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
