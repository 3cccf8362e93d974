#!/usr/bin/env bash
# The topology client library against the real daemon, on three nodes with two networks
# (ring_a: eth0 10.250.0.K, ring_b: eth1 10.250.1.K), through topoquery:
#  config    node 2's configuration as the library answers it equals tpsvclient's reading
#            of the daemon's record, field by field; "node3" resolves to node 3's adapter
#            48 (and its address back to "node3"), an unknown host to error 4 and adapter
#            0xFFFF
#  segments  the keys ipcs lists are Perl's ftok of the socket path; the route to node 3
#            read from the segment is the one the daemon answers; another user reads the
#            configuration and the routes, not the keys (root's, mode 0600)
#  events    subscribed to every node on node 1: node 3 cut off (zt-cut) is a death of
#            node 3 with an FFDC id that fddecode reads, then a group of 1 and 2; node 3
#            back, a join
#  refresh   a list of a higher instance without node 3's ring_b adapter taken by node 1
#            (tpsvctrl -r): event 128 "Hb_Config_Group" and the new table, 5 adapters
# No-quiesce mode (realm CLUSTER, environment PELMORAN): the refresh at once. The daemons
# run with -i, which records node deaths in the error log (their FFDC id).
#   topoapi_cluster.sh   under testhost/zt-cluster --nodes 3 --nets 2 (ctest topoapi_cluster)
set -euo pipefail
export TPSV_DAEMON_ARGS=-i
here=$(cd "$(dirname "$0")" && pwd -P)
tests=$(cd "$here/../../tests" && pwd -P)
. "$tests/tpsv_cluster_lib.sh"
. "$tests/tpsv_refresh_lib.sh"

HEADER='*!TS_realm=CLUSTER'$'\n''*!TS_environment=PELMORAN'
RING_A="ring_a|1 eth0 10.250.0.1;2 eth0 10.250.0.2;3 eth0 10.250.0.3"
RING_B="ring_b|1 eth1 10.250.1.1;2 eth1 10.250.1.2;3 eth1 10.250.1.3"
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "topoapi_cluster.sh: run it under testhost/zt-cluster --nets 2" >&2; exit 2; }
  topo_list 1 "$HEADER" "$RING_A" "$RING_B"
  exec "$here/../../../../tools/run" --cluster "$0"
fi
trap 'rc=$?; set +e; [ "$rc" -eq 0 ] || show_nodes; [ -z "${listener:-}" ] || kill "$listener" 2>/dev/null' EXIT
[ "$ZT_NODES" = "1 2 3" ] && [ "$ZT_NETS" = "0 1" ] || fail "needs zt-cluster --nodes 3 --nets 2"
QUERY=/usr/lib/zt-test/topoquery
SOCKET=/var/ha/soc/tpsv/server_socket
work=$(mktemp -d)

end_startup_deaths
wait_for 60 net_stable ring_a 3 $ZT_NODES || fail "no stable ring_a of 3"
wait_for 30 net_stable ring_b 3 $ZT_NODES || fail "no stable ring_b of 3"
echo "t=$SECONDS s: both rings of 3" >&2

# --- config: the library's table is the daemon's record
zt-node 2 "$QUERY" config | sort >"$work/library"
zt-node 2 "$CLIENT" config | sort >"$work/daemon"
grep -q "^adapter number=49 " "$work/daemon" || fail "tpsvclient lists no adapter 49: $(cat "$work/daemon")"
diff "$work/daemon" "$work/library" >&2 || fail "topoquery config differs from tpsvclient config"
[ "$(zt-node 2 "$QUERY" name node3)" = "name host=node3 adapter=48 errno=0" ] || fail "node3: $(zt-node 2 "$QUERY" name node3)"
[ "$(zt-node 2 "$QUERY" name nosuchhost)" = "name host=nosuchhost adapter=65535 errno=4" ] ||
  fail "an unknown host: $(zt-node 2 "$QUERY" name nosuchhost)"
queries=$(zt-node 2 "$QUERY" queries) # whole: a grep -q leaving early would fail the pipe
grep -qx "adapter number=48 node=3 by_address=48 host=node3" <<<"$queries" || fail "the queries of adapter 48: $queries"

# --- segments: keys, routes, another user
for proj in g h p; do
  key=$(zt-node 2 perl -MIPC::SysV=ftok -e 'printf "0x%08x", ftok($ARGV[0], ord $ARGV[1])' "$SOCKET" "$proj")
  segments=$(zt-node 2 ipcs -m)
  grep -q "^$key " <<<"$segments" || fail "no segment of key $key ($proj): $segments"
done
routes=$(zt-node 2 "$QUERY" route 3)
read_route=$(sed -n 's/^read_route //p' <<<"$routes")
grep -Eq '^node=3 hops=1 path=10\.250\.[01]\.3$' <<<"$read_route" || fail "the route to node 3: $routes"
[ "$(sed -n 's/^get_route //p' <<<"$routes")" = "$read_route" ] || fail "the segment's route is not the daemon's: $routes"
[ "$(sed -n 's/^read_ip_route //p' <<<"$routes")" = "$read_route" ] || fail "not an IP route: $routes"
nobody() { zt-node 2 setpriv --reuid=65534 --regid=65534 --clear-groups "$QUERY" "$@"; }
[ "$(nobody config | sort)" = "$(cat "$work/library")" ] || fail "another user's configuration: $(nobody config)"
[ "$(nobody route 3)" = "$routes" ] || fail "another user's routes: $(nobody route 3)"
[ "$(nobody keys)" = "error call=hb_get_security_sequence errno=37" ] || fail "another user's keys: $(nobody keys)"
keys=$(zt-node 2 "$QUERY" keys)
grep -Eq '^keys sequence=[1-9][0-9]* on=0 current=none ' <<<"$keys" || fail "root's keys: $keys"
echo "t=$SECONDS s: configuration, names, segments" >&2

# --- events of every node on node 1
zt-node 1 "$QUERY" events --nodes --name every_node --seconds 100 >"$work/events" 2>&1 &
listener=$!
seen() { grep -Eq -- "$1" "$work/events"; }
wait_for 60 seen '^event events=4 name=every_node nodes=1,2,3( |$)' || fail "no group of 3: $(cat "$work/events")"
zt-cut 3
wait_for 40 seen '^event events=1 name=every_node nodes=3 .*ffdc=' || fail "no death of node 3: $(cat "$work/events")"
ffdc=$(sed -n 's/^event events=1 name=every_node nodes=3 .*ffdc=\([^ ]*\).*/\1/p' "$work/events" | head -1)
zt-node 1 fddecode "$ffdc" >"$work/fddecode" 2>&1 || fail "fddecode $ffdc: $(cat "$work/fddecode")"
wait_for 60 seen '^event events=4 name=every_node nodes=1,2( |$)' || fail "no group without node 3: $(cat "$work/events")"
echo "t=$SECONDS s: node 3's death, FFDC id $ffdc" >&2
zt-cut -u 3
wait_for 60 seen '^event events=2 name=every_node nodes=3( |$)' || fail "no join of node 3: $(cat "$work/events")"
echo "t=$SECONDS s: node 3's join" >&2

# --- a refresh of node 1: the configuration update and the new table
topo_list 2 "$HEADER" "$RING_A" "ring_b|1 eth1 10.250.1.1;2 eth1 10.250.1.2"
zt-node 1 tpsvctrl -r || fail "tpsvctrl -r"
wait_for 40 seen '^event events=128 name=Hb_Config_Group$' || fail "no configuration update: $(cat "$work/events")"
wait_for 60 seen '^config local_node=1 adapters=5 ' || fail "no table of 5 adapters: $(cat "$work/events")"
# the table printed after the last update (the first came with the subscription)
table=$(awk '/^event events=128 /{t = ""; on = 1; next} /^event /{on = 0} on{t = t $0 "\n"} END{printf "%s", t}' \
  "$work/events")
grep -q "^config local_node=1 adapters=5 " <<<"$table" || fail "the new table: $table"
! grep -q "^adapter number=49 " <<<"$table" || fail "node 3's ring_b adapter still listed: $table"
echo "t=$SECONDS s: the refresh's table" >&2
echo "topoapi_cluster: passed in $SECONDS s"
