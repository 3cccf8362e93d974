#!/usr/bin/env bash
# Signed traffic on a cluster of 3 nodes with one key (tools/run --secure: realm CLUSTER,
# the header and the body signed), the daemons run with -i so that every refused packet
# is logged (789 "Message authentication failure REASON, code VALUE"):
#  - one stable group; the key segment under its key is 3152 bytes, mode 600, root's,
#    and holds the key in force, whose version (1 or more) svcls -l shows;
#  - a packet of node 2 captured on the switch and sent again from node 2 to node 1 with
#    one byte of its body changed is refused with reason 8 (the signature does not
#    match), the same packet unchanged is not;
#  - an unsigned packet is refused while a client's grace is in force;
#  - node 3 restarted with another key of the same version refuses the group's packets
#    (reason 8) with 2523-233, and stays alone;
#  - segments made by uid 65534 under the keys the next socket file may give (the key
#    follows its inode): tpsvd, started then, exits 8 with 2523-020.
#   secure.sh        on the switch of testhost/zt-cluster, or from tools/run --nodes 3 --secure
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
export TPSV_DAEMON_ARGS=-i PYTHONDONTWRITEBYTECODE=1
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster secure "$0" "$@"
. "$here/tpsv_cluster_lib.sh"

PACKETS="/usr/bin/python3 $here/tpsv_packets.py"
KEY=/var/ha/run/tpsv/tpsv.key
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

logs() { # node: the text of the node's logs
  zt-node "$1" sh -c "cat /var/ha/log/tpsv.*[0-9] 2>/dev/null" || true
}
refused() { # node reason: lines of that reason in the node's logs
  grep -c "Message authentication failure $2, " <<<"$(logs "$1")" || true
}
says() { # node text: the node's logs hold the text
  grep -qF "$2" <<<"$(logs "$1")"
}
until_true() { # seconds what command...: runs the command until it succeeds
  local end=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || { show_nodes; fail "$what"; }
    sleep 0.5
  done
}

[ "$(echo "$ZT_NODES" | wc -w)" = 3 ] || fail "secure.sh needs 3 nodes"
end_startup_deaths
wait_group 3 90 || { show_nodes; fail "no stable group of 3 within 90 s"; }
echo "secure: a signed group of 3 at ${SECONDS} s"

# The key segment of every node.
for k in $ZT_NODES; do
  read -r size mode cuid on version <<<"$(zt-node "$k" $PACKETS segment)" || fail "node $k: no key segment"
  [ "$size" = 3152 ] && [ "$mode" = 600 ] && [ "$cuid" = 0 ] && [ "$on" = 1 ] && [ "$version" -ge 1 ] ||
    fail "node $k: key segment of $size bytes, mode $mode, creator $cuid, security $on, key version $version"
  long=$(zt-node "$k" svcls -l -s tpsv)
  grep -qxF "  Daemon employs security. Key version $version" <<<"$long" || fail "node $k: security? $long"
done

# A captured packet of node 2, sent again to node 1 (whatever its destination: the
# signature is checked first) with one body byte changed, and unchanged.
timeout 3 tcpdump -i zt-n2 -n -U -w "$work/n2.pcap" 'udp dst port 4890 and src host 10.250.0.2' \
  2>/dev/null || true
read -r _ packet <<<"$($PACKETS pick "$work/n2.pcap" 10.250.0.2)" || fail "no signed packet of node 2"
# Node 1 takes one source's datagrams in order: when the second changed copy is
# refused, the unchanged one between them has been checked too.
before=$(refused 1 8)
zt-node 2 $PACKETS send 10.250.0.1 "$packet" body
until_true 30 "node 1 took node 2's packet with a changed body" eval '[ "$(refused 1 8)" -gt "$before" ]'
zt-node 2 $PACKETS send 10.250.0.1 "$packet" asis
zt-node 2 $PACKETS send 10.250.0.1 "$packet" body
until_true 30 "node 1 took node 2's packet with a changed body" eval '[ "$(refused 1 8)" -gt $((before + 1)) ]'
[ "$(refused 1 8)" = $((before + 2)) ] || fail "node 1 refused node 2's packet sent again unchanged"
echo "secure: a changed body refused at ${SECONDS} s"

# An unsigned packet while a client's grace is in force on node 1.
# The answer follows the leader's commit of the grace (grace_simdeath.sh waits as long).
zt-node 1 "$CLIENT" --timeout 60 raw HB_ADAPTER_GRACE_REQ 0000000014000000 >"$work/grace" 2>&1 ||
  { cat "$work/grace" >&2; fail "node 1: the grace request"; }
grep -q "kind=HB_ADAPTER_GRACE " "$work/grace" || { cat "$work/grace" >&2; fail "node 1: no grace"; }
# Refused as unsigned: reason 2, or 1 within the protocol's own grace periods.
before=$(refused 1 "[12]")
zt-node 2 $PACKETS send 10.250.0.1 "$packet" unsigned
until_true 60 "node 1 took an unsigned packet during a grace" eval '[ "$(refused 1 "[12]")" -gt "$before" ]'
echo "secure: an unsigned packet refused during a grace at ${SECONDS} s"

stop_3() { # stops node 3's daemon and waits for its end
  zt-node 3 svcdown -s tpsv >/dev/null
  until_true 30 "node 3's daemon did not stop" eval '! zt-node 3 pidof tpsvd >/dev/null'
}

# Node 3 with another key of the same version.
stop_3
zt-node 3 sh -c "rm -f $KEY && umask 077 && /usr/lib/zt-test/tpsv_mkkey -v $version $KEY >/dev/null"
zt-node 3 svcup -s tpsv -e "HB_ZTKF_PATH=$KEY" >/dev/null
until_true 60 "node 3 did not refuse the group's packets with 2523-233 and reason 8" eval \
  'says 3 "2523-233 Received a " && [ "$(refused 3 8)" -ge 3 ]'
[ "$(kv 3 Network_Name:heartbeat_ring,Mbrs)" = 1 ] || { show_nodes; fail "node 3 joined with another key"; }
echo "secure: node 3 with another key refused and alone at ${SECONDS} s"

# Segments of another user under the key, before the daemon starts.
stop_3
[ "$(zt-node 3 $PACKETS squat 65534 200)" = 200 ] || fail "node 3: no segments made by uid 65534"
# Started from a shell (the detached daemon adopted, as shell_start.py does).
zt-node 3 env HB_ZTKF_PATH=$KEY /usr/bin/python3 - >"$work/squat" 2>&1 <<EOF ||
import ctypes, sys
sys.path.insert(0, "$here")
import shell_start as s
ctypes.CDLL(None).prctl(s.PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
print("status", s.status_of(s.start_from_shell(()), 60))
EOF
  { cat "$work/squat" >&2; fail "tpsvd with segments of uid 65534"; }
grep -qx "status 8" "$work/squat" || { cat "$work/squat" >&2; fail "tpsvd did not exit 8"; }
says 3 "2523-020 Could not create shared memory segment" || fail "node 3: no 2523-020"
echo "secure: segments of uid 65534 under the key: exit 8 at ${SECONDS} s"
