#!/usr/bin/env bash
# The simulated cluster's extra networks: each net is a bridge of its own that joins
# only the nodes named for it, a node's address on net J is 10.250.J.K on eth<J>, frames
# of one net never reach another, the switch's /var/zt-shared is every node's, zt-cut
# takes a node off every net it is on and back, and a malformed net option is refused
# before anything starts.
set -euo pipefail
cluster=$1 stage=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# Bad options: exit status 2 and a line naming the option, no cluster.
while IFS='|' read -r args; do
  rc=0
  # shellcheck disable=SC2086
  "$cluster" --stage "$stage" $args -- true 2>/tmp/nets.err.$$ || rc=$?
  [ "$rc" = 2 ] || fail "zt-cluster $args: exit $rc, want 2"
  grep -q 'zt-cluster: ' /tmp/nets.err.$$ || fail "zt-cluster $args: no message"
done <<'CASES'
--nodes 3 --nets 0
--nodes 3 --nets 17
--nodes 3 --nets x
--nodes 3 --nets 2 --net-nodes 2:1
--nodes 3 --nets 2 --net-nodes 0:1
--nodes 3 --nets 2 --net-nodes 1:4
--nodes 3 --nets 2 --net-nodes 1:0
--nodes 3 --nets 2 --net-nodes 1:3-2
--nodes 3 --nets 2 --net-nodes 1:1,,2
--nodes 3 --nets 2 --net-nodes 1
CASES
rm -f /tmp/nets.err.$$

"$cluster" --stage "$stage" --nodes 4 --nets 3 --net-nodes 2:1,3-4 -- bash -euc '
  fail() { echo "FAIL: $*" >&2; exit 1; }
  reach() { zt-node "$1" ping -c 1 -W 1 -q "$2" >/dev/null 2>&1; }
  # A path just opened again may need its neighbour entry learnt anew: a few tries.
  reach_again() { for _ in 1 2 3 4 5 6 7 8 9 10; do reach "$@" && return 0; done; return 1; }
  [ "$ZT_NETS" = "0 1 2" ] || fail "net list: $ZT_NETS"
  [ "$ZT_NET_NODES_0" = "1 2 3 4" ] && [ "$ZT_NET_NODES_1" = "1 2 3 4" ] ||
    fail "nodes of nets 0, 1: $ZT_NET_NODES_0 / $ZT_NET_NODES_1"
  [ "$ZT_NET_NODES_2" = "1 3 4" ] || fail "nodes of net 2: $ZT_NET_NODES_2"

  # The shared directory: what the switch puts there every node reads at once.
  echo "list $$" >/var/zt-shared/probe
  for k in 1 2 3 4; do [ "$(zt-node "$k" cat /var/zt-shared/probe)" = "list $$" ] || fail "node $k: shared dir"; done

  # Each node has exactly the interfaces of its nets, each with its one address.
  for k in 1 2 3 4; do
    want="eth0 10.250.0.$k/24,eth1 10.250.1.$k/24"
    [ "$k" = 2 ] || want="$want,eth2 10.250.2.$k/24"
    got=$(zt-node "$k" ip -4 -o addr show | awk "\$2 != \"lo\" {print \$2, \$4}" | sort | paste -sd,)
    [ "$got" = "$want" ] || fail "node $k has [$got], want [$want]"
  done
  # Each bridge holds the ports of its net only.
  for j in 0 1 2; do
    br=zt-br; [ "$j" = 0 ] || br=zt-br$j
    var=ZT_NET_NODES_$j want=""
    for k in ${!var}; do if [ "$j" = 0 ]; then want="$want zt-n$k"; else want="$want zt-n$k-$j"; fi; done
    got=$(ip -o link show master "$br" | awk -F": " "{print \$2}" | sed "s/@.*//" | sort | xargs)
    [ "$got" = "$(echo $want | tr " " "\n" | sort | xargs)" ] || fail "$br holds [$got]"
  done

  reach 1 10.250.1.2 || fail "net 1: node 1 does not reach node 2"
  reach 4 10.250.2.3 || fail "net 2: node 4 does not reach node 3"
  ! reach 1 10.250.2.2 || fail "net 2 reaches node 2, which is not on it"

  # A frame sent on one net stays there: with net 1 dropped on its bridge, node 1
  # still reaches node 3 on nets 0 and 2 but no longer on net 1.
  nft add table bridge nets_test
  nft add chain bridge nets_test drop1 "{ type filter hook forward priority 0; }"
  for k in $ZT_NET_NODES_1; do nft add rule bridge nets_test drop1 iifname zt-n$k-1 drop; done
  ! reach 1 10.250.1.3 || fail "net 1 passes through its dropped bridge"
  reach 1 10.250.0.3 && reach 1 10.250.2.3 || fail "dropping net 1 cut nets 0 or 2"
  nft delete table bridge nets_test
  reach_again 1 10.250.1.3 || fail "net 1 not back"

  # zt-cut: node 3 off every net it is on, then on again; others untouched.
  zt-cut 3
  for j in 0 1 2; do ! reach 1 10.250.$j.3 || fail "cut node 3 reachable on net $j"; done
  reach 1 10.250.2.4 && reach 1 10.250.1.2 || fail "cutting node 3 cut others"
  zt-cut -u 3
  for j in 0 1 2; do reach_again 1 10.250.$j.3 || fail "node 3 not back on net $j"; done
'
echo "nets ok"
