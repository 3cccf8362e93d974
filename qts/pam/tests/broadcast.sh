#!/usr/bin/env bash
# The commit's subnet broadcast on a cluster of 16 nodes: a group of 16 or more members
# gets its COMMIT from the subnet's mayor in one datagram to 10.250.0.255, one of 15 or
# fewer one datagram per member. What the switch carries is read back (tcpdump on the
# bridge): every COMMIT_BROADCAST of the leader for 16 members is followed by a COMMIT
# to the broadcast address for the same group, and node 2's counter of COMMITs to that
# address counts at least one per such commit; all 16 reach one stable group within
# 90 s. Then node 16's daemon stops (the counter reset first): once the 15 have
# committed their group, the counter still reads 0 and no COMMIT went to the broadcast
# address. The counter matches the packet's kind word (COMMIT, 18, little-endian, 8
# bytes into the datagram): the leader's GROUP_PROCLAIMs go to the broadcast address at
# any size of group.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster "$0" "$@"
. "$here/tpsv_cluster_lib.sh"

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
n=$(echo "$ZT_NODES" | wc -w)
[ "$n" = 16 ] || fail "broadcast.sh needs 16 nodes"

# A named counter: "nft reset counters" resets those (not a rule's own).
node_nft 2
zt-node 2 nft add counter inet zt commits
zt-node 2 nft add rule inet zt in ip daddr 10.250.0.255 udp dport 4890 @th,128,32 0x12000000 counter name commits
commits_counted() { zt-node 2 nft list counter inet zt commits | sed -n 's/.*packets \([0-9]*\) .*/\1/p'; }
capture() { # FILE: the daemons' datagrams the bridge carries, from its return until killed
  tcpdump -i zt-br -n -U -s 0 -w "$1" 'udp port 4890' 2>"$1.err" &
  capturing=$!
  until grep -q "listening on" "$1.err"; do
    kill -0 "$capturing" 2>/dev/null || fail "tcpdump: $(cat "$1.err")"
    sleep 0.1
  done
}
# Reads a capture: COMMIT_BROADCAST group ids of N or more members, then the group ids
# of the COMMITs sent to the broadcast address.
commits() { # FILE MEMBERS
  python3 - "$1" "$2" "$here" <<'PY'
import sys
sys.path.insert(0, sys.argv[3])
from tpsv_pcap import datagrams
from tpsvwire.bodies import Commit
from tpsvwire.packet import Kind
big, bcast = set(), set()
for _, src, dst, p in datagrams(sys.argv[1]):
    if p.kind == Kind.COMMIT_BROADCAST and len(Commit.decode(p.body).group) >= int(sys.argv[2]):
        big.add(p.from_group.text())
    elif p.kind == Kind.COMMIT and dst == "10.250.0.255":
        bcast.add(p.to_group.text())
print(" ".join(sorted(big)))
print(" ".join(sorted(bcast)))
PY
}
capture "$work/all.pcap"
wait_groups 90 "$ZT_NODES" || { show_nodes; fail "no stable group of $n within 90 s"; }
sleep 1 # the last datagrams into the capture
kill "$capturing"; wait "$capturing" 2>/dev/null || true
{ read -r big; read -r bcast; } < <(commits "$work/all.pcap" 16)
count=$(commits_counted)
echo "16 nodes: commits of 16 by the leader: ${big:-none}; COMMITs to 10.250.0.255: ${bcast:-none}; node 2 counted $count"
[ -n "$big" ] || fail "no COMMIT_BROADCAST for 16 members seen"
for g in $big; do
  grep -qw -- "$g" <<<"$bcast" || fail "the commit of group $g went to no broadcast address"
done
[ "$count" -ge "$(wc -w <<<"$big")" ] || fail "node 2 counted $count COMMITs to 10.250.0.255 for $(wc -w <<<"$big") commits"

zt-node 2 nft reset counters >/dev/null
capture "$work/15.pcap"
zt-node 16 svcdown -s tpsv >/dev/null
nodes15=$(seq -s ' ' 1 15)
ZT_NODES=$nodes15 wait_groups 90 "$nodes15" || { ZT_NODES=$nodes15 show_nodes; fail "no stable group of 15 within 90 s"; }
sleep 1
kill "$capturing"; wait "$capturing" 2>/dev/null || true
{ read -r big; read -r bcast; } < <(commits "$work/15.pcap" 15)
count=$(commits_counted)
echo "15 nodes: commits of 15: ${big:-none}; COMMITs to 10.250.0.255: ${bcast:-none}; node 2 counted $count"
[ -n "$big" ] || fail "no COMMIT_BROADCAST for 15 members seen"
[ -z "$bcast" ] && [ "$count" = 0 ] || fail "a group of 15 got its commit by broadcast"
echo "broadcast: 16 members by subnet broadcast, 15 one by one"
