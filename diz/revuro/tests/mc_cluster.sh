#!/usr/bin/env bash
# libmonclient on two nodes (testhost/zt-cluster --nodes 2), by section:
#  - session: authd on both nodes with each other's host token, dizpeer --tcp on node 1;
#    mcprobe on node 2 is refused by its own address and connects to node 1's, mutual
#    authentication runs through both authd, dizpeer sees the client root@node2; killing
#    dizpeer interrupts the session.
#   mc_cluster.sh HBA_CLIENT
set -euo pipefail
client=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
peer=/usr/lib/zt-test/dizpeer probe=/usr/lib/zt-test/mcprobe

# ---- session ----------------------------------------------------------------------------------
# shellcheck source=../../../security/MPM/unixmech/tests/authd_pair.sh
. "$(dirname "$0")/../../../security/MPM/unixmech/tests/authd_pair.sh"
authd_pair "$client" "mkdir -p /var/zt/IW/cfg && echo IW >/var/zt/cfg/current_cluster &&
  echo '1 node1 node1 0123456789abcdef IW' >/var/zt/IW/cfg/nodedef.cfg"
echo "t=$SECONDS s: authd on both nodes" >&2

zt-node 1 sh -c "echo \$\$ >/tmp/dizpeer.pid; exec $peer --tcp >/tmp/dizpeer.log 2>&1" &
peer_job=$!
for _ in $(seq 300); do
  zt-node 1 grep -q listening /tmp/dizpeer.log 2>/dev/null && break
  sleep 0.2
done
zt-node 1 grep -q listening /tmp/dizpeer.log || fail "dizpeer did not start: $(zt-node 1 cat /tmp/dizpeer.log)"

zt-node 2 "$probe" start2 ip 127.0.0.1 10.250.0.1 -- status waitintr >"$work/probe" 2>&1 &
probe_job=$!
for _ in $(seq 300); do
  grep -q '^status=MC_SESS_STATUS_NONE' "$work/probe" && break
  kill -0 "$probe_job" 2>/dev/null || break
  sleep 0.2
done
out=$(cat "$work/probe")
[ "$(sed -n '/^call=mc_start_session_2/{n;p}' <<<"$out")" = result=0 ] || fail "mcprobe: $out / $(zt-node 1 cat /tmp/dizpeer.log)"
grep -q '^status=MC_SESS_STATUS_NONE' "$work/probe" || fail "status: $out"
log=$(zt-node 1 cat /tmp/dizpeer.log)
grep -q 'client=root@node2' <<<"$log" || fail "dizpeer did not see root@node2: $log"
echo "t=$SECONDS s: session from node 2 authenticated as root@node2" >&2

kill "$peer_job" 2>/dev/null || true
zt-node 1 sh -c 'kill -9 "$(cat /tmp/dizpeer.pid)"'
wait "$probe_job" || true
out=$(cat "$work/probe")
grep -q '^status=MC_SESS_STATUS_INTRPT' "$work/probe" || fail "after dizpeer was killed: $out"
echo "t=$SECONDS s: session interrupted" >&2
rm -rf "$work"
echo "mc_cluster: session passed"
