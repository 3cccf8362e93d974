#!/usr/bin/env bash
# grsvd as the topology daemon's client on three nodes with two Ethernet networks, in
# sequence on one cluster (every step that ends a grsvd comes last: its end makes its
# node simulate death):
#  start     nodes 1 and 2 have their start-up simulated death ended by a client before
#            grsv starts; node 3's is ended by its fresh grsvd (no mark file), which
#            asks for -1; node 1's name server hears {1, 2, 3} up
#  nodes     zt-cut 3: node 1 hears node 3 down; zt-cut -u 3: up again (node 3's grsvd
#            may then end, dissolving the domain it formed alone)
#  end       kill -9 of node 1's tpsvd ends its grsvd with exit 4 and the died mark; the
#            controller starts both again, and the new grsvd, finding that mark, has its
#            node's death simulated
#   grsv_topology.sh     under testhost/zt-cluster --nodes 3 --nets 2 (ctest grsv_topology)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
. "$here/../../../qts/pam/tests/tpsv_cluster_lib.sh"
. "$here/grsv_cluster_lib.sh"

# list INSTANCE [NODE3_ON_RING_B]: the machines list, two networks of type ether (which
# enMembership follows); without the second argument node 3 has no adapter on ring_b.
list() {
  {
    printf '*InstanceNumber=%s\n*configId=1\nTS_Frequency=1\nTS_Sensitivity=4\n' "$1"
    # A peer meeting another instance asks for the list itself, and a refresh applies at
    # once.
    printf '*!TS_realm=CLUSTER\n*!TS_environment=PELMORAN\n'
    printf 'Network Name ring_a\nNetwork Type ether\n'
    for i in 1 2 3; do printf '%s eth0 10.250.0.%s\n' "$i" "$i"; done
    printf 'Network Name ring_b\nNetwork Type ether\n'
    for i in 1 2 ${2:+3}; do printf '%s eth1 10.250.1.%s\n' "$i" "$i"; done
  } >/var/zt-shared/machines.lst.new
  mv -f /var/zt-shared/machines.lst.new /var/zt-shared/machines.lst
}

if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "grsv_topology.sh: run it under testhost/zt-cluster --nodes 3 --nets 2" >&2; exit 2; }
  list 1 with-node-3
  # grsv is started here, after the start-up deaths of nodes 1 and 2 are ended.
  export TPSV_WITH_GRSV=0 SVC_TRACE_FILE=/var/ha/log/svc.trace
  exec "$here/../../../tools/run" --cluster "$0"
fi
trap 'rc=$?; set +e; [ "$rc" -eq 0 ] || { show_nodes; for k in $ZT_NODES; do echo "--- grsv $k"; grsv_log "$k" | tail -40; done >&2; }' EXIT
[ "$ZT_NODES" = "1 2 3" ] && [ "$ZT_NETS" = "0 1" ] || fail "needs zt-cluster --nodes 3 --nets 2"

# --- start
end_startup_deaths "1 2"
wait_for 60 more_lines 3 "Started simulating death" 0 || fail "node 3: no start-up simulated death"
GRSV_ENV=QGSD_ENET_USE_SPECIAL_DATA=0 start_grsv
grsv_wait 30 3 "Telling tpsv NOT to simulate its own death. (number_of_configured_nodes=3)." ||
  fail "node 3: grsvd did not ask for -1"
wait_for 20 more_lines 3 "Finished simulating death" 0 || fail "node 3: its fresh grsvd did not end its simulated death"
up() { [ "$(grsv_ups 1)" = "1 2 3" ]; }
wait_for 60 up || fail "node 1's name server heard up only [$(grsv_ups 1)]"
echo "t=$SECONDS s: started; node 1 hears {1, 2, 3} up" >&2

# --- refresh: node 3's adapter of ring_b leaves the list (the cluster the later steps
# meet)
configs=$(grsv_count 1 "configuration message [Hb_Config_Group] arrived!")
list 2
zt-node 1 tpsvctrl -r || fail "tpsvctrl -r"
refreshed() { [ "$(grsv_count 1 "configuration message [Hb_Config_Group] arrived!")" -gt "$configs" ]; }
wait_for 60 refreshed || fail "node 1: the refresh not heard"
echo "t=$SECONDS s: node 3's ring_b adapter removed" >&2

# --- nodes: a cut and its end. Cut off, node 3 may become the name server of a domain of
# its own; back, it dissolves that domain for node 1's and its grsvd ends (10): so late.
zt-cut 3
grsv_wait 60 1 "DOWN: 3 (" || fail "node 1: node 3's death not heard"
before=$(grsv_count 1 "UP: 3 (")
zt-cut -u 3
rejoined() { [ "$(grsv_count 1 "UP: 3 (")" -gt "$before" ]; }
wait_for 90 rejoined || fail "node 1: node 3's return not heard"
echo "t=$SECONDS s: node 3 cut and back" >&2


# --- end: node 1's tpsvd killed
pid=$(zt-node 1 sh -c 'pgrep -x tpsvd | head -1')
[ -n "$pid" ] || fail "node 1: no tpsvd"
zt-node 1 kill -9 "$pid"
gone() { [ "$(grsv_ended 1)" = 1024 ]; }
wait_for 30 gone || fail "node 1: grsvd did not end with exit 4 (wait status [$(grsv_ended 1)])"
grsv_has 1 "tpsv subsystem died with hb_errno = 16, grsv will also exit." || fail "node 1: no line of tpsvd's end"
# The daemon the controller started again read the died mark (the name server's node).
grsv_wait 60 1 "Telling tpsv to simulate its own death." || fail "node 1: the restarted grsvd found no died mark"
echo "grsv topology: nodes up, a cut and its end, tpsvd's end ($SECONDS s)"
