#!/usr/bin/env bash
# resmond in a peer domain of three nodes (testhost/zt-cluster --nodes 3), re-run through
# tools/run --cluster with group services on every node (TPSV_WITH_GRSV=1). Each node K
# gets the identity K (nodedef.cfg, node id 0x...0K), the class database tools/run
# assembles and one peer-domain table of nodes 1 to 3 written by dizcdb; its resmond runs
# under the node's master (tools/run --resmond) in the peer-domain mode, with the socket
# of the node's grsv.
#  join   node 1's daemon joins "diz_peers" first, then nodes 2 and 3: gsgroups shows
#         three providers, one of them local, on every node, and the group's state
#         value of 41 bytes; every node's long status says it is a member and prints
#         the value node 1 proposed: owner node 1 and node 1's class database version
#         (what dizcdb reads from mc.cdb). Each node's domain status shows the two
#         others up (I). Then node 3's daemon is killed (-9): nodes 1 and 2 see it leave
#         the group (two providers, node 3 O) and run on; started again, it joins
#         again, takes the group's value (still node 1's) and is up on both (I).
# Order and contents only: the times are printed, no bound is asserted.
#   resmond_peer.sh [join]          under testhost/zt-cluster --nodes 3 (ctest resmond_peer)
#   resmond_peer.sh --full          the soak: ROUNDS (default 5) rounds of a daemon killed
#                                   and started again, and of a node cut and healed
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
repo=$(cd "$here/../../.." && pwd -P)
. "$repo/qts/pam/tests/tpsv_cluster_lib.sh"

section=${1:-join}
case $section in
join | --full) ;;
*) echo "usage: resmond_peer.sh [join|--full] (under testhost/zt-cluster --nodes 3)" >&2; exit 2 ;;
esac
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "resmond_peer.sh: run it under testhost/zt-cluster" >&2; exit 2; }
  export TPSV_WITH_GRSV=1 SVC_TRACE_FILE=/var/ha/log/svc.trace
  exec "$repo/tools/run" --cluster plain "$0" "$section"
fi
[ "$ZT_NODES" = "1 2 3" ] || fail "resmond_peer.sh needs zt-cluster --nodes 3"

dizcdb=/usr/lib/zt-test/dizcdb
cfg=/var/zt/IW/cfg
# The daemon finds the topology daemon's socket of this harness and its node's grsv.
resmond_env="RESMOND_FORCE_CLUSTER_MODE=QV QGSD_SUPP_SOCK=/var/ha/soc/grsvdsocket GR_SV_SUBSYS=grsv"
work=$(mktemp -d)
trap 'rc=$?; set +e; if [ "$rc" -ne 0 ]; then for k in $ZT_NODES; do echo "--- node $k"; \
  zt-node "$k" gsgroups -l -s grsv -a diz_peers 2>&1 | head -20; zt-node "$k" svcreq262 -s ztdiz 2>&1; \
  zt-node "$k" sh -c "tail -20 $cfg/../log/mc/default" 2>&1; done >&2; fi; rm -rf "$work"' EXIT

zt-wait --grsv --timeout 60 >/dev/null || fail "grsv's domain of the three nodes did not form"
echo "t=$SECONDS s: tpsv's group and grsv's domain of nodes 1 to 3" >&2

# The peer-domain table every node holds.
table='{"type": 4, "seq": 1, "entries": ['
for k in $ZT_NODES; do
  table+="{\"node_id\": \"0x$(printf %016x "$k")\", \"node_number\": $k, \"names\": [\"node$k\"], \"seq\": 1}"
  [ "$k" = 3 ] || table+=", "
done
table+=']}'
for k in $ZT_NODES; do
  zt-node "$k" sh -c "mkdir -p /var/zt/cfg $cfg && echo IW >/var/zt/cfg/current_cluster &&
    echo '$k node$k node$k IW IW' >$cfg/nodedef.cfg &&
    printf '%016x\n' $k >/etc/zt_node_id && cp /etc/zt_node_id /var/zt/cfg/zt_node_id" ||
    fail "node $k: identity"
  echo "$table" | zt-node "$k" "$dizcdb" mktable - "$cfg/ztdiz.srcntbl" || fail "node $k: peer-domain table"
done

start_resmond() { # K
  zt-node "$1" env RESMOND_ENV="$resmond_env" RESMOND_ARGS="-d gsi=2" "$repo/tools/run" --resmond ||
    fail "node $1: tools/run --resmond"
}
# providers K: "P/L/S" (providers, local providers, subscribers) of node K's diz_peers.
providers() {
  zt-node "$1" gsgroups -l -s grsv -a diz_peers 2>/dev/null |
    sed -n 's|.* counts: (prov/localprov/subs) \[\([0-9/]*\)\].*|\1|p' | head -1
}
has_providers() { [ "$(providers "$1")" = "$2" ]; }
long_status() { zt-node "$1" svcls -l -s ztdiz 2>/dev/null || true; }
is_member() { local s; s=$(long_status "$1"); grep -qF "Daemon is a member of the Peer Domain." <<<"$s"; }
# letter K N: the first status letter of node N in node K's domain status.
letter() {
  zt-node "$1" svcreq262 -s ztdiz 2>/dev/null |
    awk -v n="$(printf %04d "$2")" '$4 == n { print $1; exit }'
}
letter_is() { [ "$(letter "$1" "$2")" = "$3" ]; }
resmond_pid() { zt-node "$1" svcls -s ztdiz 2>/dev/null | sed -n 's/.* ztdiz *\([0-9][0-9]*\) *active.*/\1/p'; }

join() {
  local k other expect version groups status
  start_resmond 1
  wait_for 30 is_member 1 || fail "join: node 1's daemon did not become a member"
  wait_for 30 has_providers 1 1/1/0 || fail "join: node 1's group: $(providers 1)"
  echo "t=$SECONDS s: node 1's daemon is the group's first member" >&2
  start_resmond 2
  start_resmond 3
  for k in $ZT_NODES; do
    wait_for 60 has_providers "$k" 3/1/0 || fail "join: node $k's group has $(providers "$k") providers"
    wait_for 30 is_member "$k" || fail "join: node $k's daemon is not a member"
  done
  echo "t=$SECONDS s: three providers of diz_peers, one on each node" >&2

  version=$(zt-node 1 "$dizcdb" version "$cfg/mc.cdb") || fail "join: node 1's class database version"
  expect="Peer group state: version 1, last change 1, argument 0, flags 0x00000000, owner node 1, CDB version $version"
  for k in $ZT_NODES; do
    # The value's bytes as gsgroups escapes them: the four flag bytes, "0001" and its NUL,
    # then at offset 9 the class database version and its NUL.
    groups=$(zt-node "$k" gsgroups -l -s grsv -a diz_peers)
    grep -qF "Group state value[41] \"\\x01\\x01\\x00\\x000001\\x00$version\\x00" <<<"$groups" ||
      fail "join: node $k's group state value: $(grep -F "Group state value" <<<"$groups")"
    status=$(long_status "$k")
    grep -qF "$expect" <<<"$status" || fail "join: node $k's long status lacks \"$expect\""
    for other in $ZT_NODES; do
      [ "$other" = "$k" ] && continue
      wait_for 10 letter_is "$k" "$other" I || fail "join: node $k shows node $other as $(letter "$k" "$other")"
    done
  done
  echo "t=$SECONDS s: every long status prints node 1's state value; every peer up" >&2

  # Node 3's daemon killed: the others see it leave, run on, and take it back.
  local pid
  pid=$(resmond_pid 3)
  [ -n "$pid" ] || fail "join: node 3's resmond has no process id"
  zt-node 3 kill -9 "$pid"
  for k in 1 2; do
    wait_for 60 has_providers "$k" 2/1/0 || fail "join: node $k's group still has $(providers "$k") providers"
    wait_for 10 letter_is "$k" 3 O || fail "join: node $k shows node 3 as $(letter "$k" 3) after its kill"
    is_member "$k" || fail "join: node $k's daemon left the group with node 3"
  done
  echo "t=$SECONDS s: node 3's daemon killed, nodes 1 and 2 see it leave" >&2
  zt-node 3 svcup -s ztdiz -e "$resmond_env" >/dev/null || fail "join: node 3's daemon not started again"
  for k in $ZT_NODES; do
    wait_for 60 has_providers "$k" 3/1/0 || fail "join: node $k's group has $(providers "$k") after the restart"
  done
  wait_for 30 is_member 3 || fail "join: node 3's restarted daemon is not a member"
  status=$(long_status 3)
  grep -qF "$expect" <<<"$status" || fail "join: node 3's restarted daemon does not print node 1's value"
  for k in 1 2; do
    wait_for 10 letter_is "$k" 3 I || fail "join: node $k shows the restarted node 3 as $(letter "$k" 3)"
  done
  echo "t=$SECONDS s: node 3's daemon started again joins and takes the group's value" >&2
}

# The soak: daemons killed and started again, nodes cut and healed, the group whole after
# each round (its own command, named in the README; no ctest).
full() {
  local round k pid rounds=${ROUNDS:-5}
  join
  for round in $(seq "$rounds"); do
    k=$((round % 3 + 1))
    pid=$(resmond_pid "$k")
    zt-node "$k" kill -9 "$pid"
    zt-node "$k" svcup -s ztdiz -e "$resmond_env" >/dev/null || fail "round $round: node $k not started again"
    for n in $ZT_NODES; do
      wait_for 90 has_providers "$n" 3/1/0 || fail "round $round: node $n has $(providers "$n") after node $k's restart"
    done
    zt-cut "$k"
    for n in $ZT_NODES; do
      [ "$n" = "$k" ] && continue
      wait_for 120 letter_is "$n" "$k" O || fail "round $round: node $n still shows cut node $k up"
    done
    zt-cut -u "$k"
    zt-wait --grsv --timeout 180 >/dev/null || fail "round $round: grsv's domain did not heal"
    for n in $ZT_NODES; do
      wait_for 120 has_providers "$n" 3/1/0 || fail "round $round: node $n has $(providers "$n") after the heal"
    done
    echo "t=$SECONDS s: round $round (node $k restarted, cut and healed): the group whole" >&2
  done
}

case $section in
join) join ;;
--full) full ;;
esac
echo "resmond_peer.sh $section: ok ($SECONDS s)" >&2
