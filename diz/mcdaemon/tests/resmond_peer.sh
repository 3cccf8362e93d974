#!/usr/bin/env bash
# resmond in a peer domain of three nodes (testhost/zt-cluster --nodes 3), re-run through
# tools/run --cluster with group services on every node (TPSV_WITH_GRSV=1). Each node K
# gets the identity K (nodedef.cfg, node id 0x...0K), the class database tools/run
# assembles and one peer-domain table of nodes 1 to 3 written by dizcdb; its resmond runs
# under the node's master (tools/run --resmond) in the peer-domain mode, with the socket
# of the node's grsv.
# Sections (ctest resmond_peer runs join, commands and failure in order, resmond_peer_events
# start, query and events):
#  start    the three daemons started: members of the group, every peer up (I) on every
#           node.
#  join     node 1's daemon joins "diz_peers" first, then nodes 2 and 3: gsgroups shows
#           three providers, one of them local, on every node, and the group's state
#           value of 41 bytes (node 1's number, its class database version at offset 9);
#           every node's long status says it is a member and prints the value node 1
#           proposed. Each node's domain status shows the two others up (I). Then node
#           3's daemon is killed (-9): group services counts its failure, nodes 1 and 2
#           run on; the controller starts it again (ztdiz is defined with -R), it joins
#           again, takes the group's value (still node 1's) and is up on both (I).
#  commands testrm on every node (node K serves K resources): a peer-domain session on
#           node 1 enumerates TestClass and gets 1, 2 and 3 handles, one record per node;
#           node 3's class database then lacks TestClass (its daemon started again):
#           "2610-429 The specified resource class is not installed on node node3." for
#           node 3, the handles of nodes 1 and 2 for the others.
#  failure  node 2's daemon stopped (SIGSTOP), three enumerates from node 1 in flight to
#           it, then killed (-9) and started again at once by the controller: each
#           enumerate is answered once for node 2 with 0x40007 (2610-425 naming node2)
#           and gets the others' handles; the restarted daemon's join is refused while
#           those messages are in flight (the group leader counts a rejected join) and it
#           joins on its retry (every 15 s), within 30 s.
#  query    node 1's dynamic attribute queries of other nodes' resources: by handle
#           (node 2's R21, found by an enumerate with its name) and by selection (R21 and
#           node 3's R32): each Status as its node's testrm has it, node 2's daemon the
#           same process after it.
#  events   a session on node 1 registers by handle (node 3's R32) and by selection (R21,
#           R31, R33): one Status change of each gives one event each, from node2 and
#           node3, none with an error; node 2's daemon killed: node 1's client hears
#           0x40011 for R21 (naming node2), the controller's new daemon joins again, the
#           registration goes to it again and R21's next change is an event again.
#  attack   (ctest resmond_peer_attack, alone) the daemons started as in join, node 2's
#           defined with -R (its controller starts it again when it ends). A member of
#           grsvuser on node 2 joins "diz_peers" with the daemons' own attributes as
#           instance 2, then as instance 0: refused by the others' votes (node 1's trace
#           says why), the group keeps its three providers; her client killed changes no
#           node's state. Then node 2's daemon stopped, UDP 6790 held by her, the daemon
#           started: its default log names the port and her (uid, pid, program), no
#           core, node 2 stays out of the group; once she lets go, node 2 is back in the
#           peer domain (three providers, up on nodes 1 and 3).
# Order and contents only: the times are printed, no bound is asserted.
#   resmond_peer.sh [SECTION...]    under testhost/zt-cluster --nodes 3 (default: join
#                                   commands failure; ctest resmond_peer)
#   resmond_peer.sh --full          the soak: ROUNDS (default 5) rounds of a daemon killed
#                                   (the controller starts it again), and of a node cut and
#                                   healed, each round ended by the registrations of
#                                   "events" from node 1 hearing one event a change
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
repo=$(cd "$here/../../.." && pwd -P)
. "$repo/qts/pam/tests/tpsv_cluster_lib.sh"

sections=${*:-join commands failure}
for section in $sections; do
  case $section in
  start | join | commands | failure | query | events | attack | --full) ;;
  *) echo "usage: resmond_peer.sh [start|join|commands|failure|query|events|attack...|--full] (under testhost/zt-cluster --nodes 3)" >&2
     exit 2 ;;
  esac
done
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "resmond_peer.sh: run it under testhost/zt-cluster" >&2; exit 2; }
  export TPSV_WITH_GRSV=1 SVC_TRACE_FILE=/var/ha/log/svc.trace
  # shellcheck disable=SC2086 # the sections are words
  exec "$repo/tools/run" --cluster plain "$0" $sections
fi
[ "$ZT_NODES" = "1 2 3" ] || fail "resmond_peer.sh needs zt-cluster --nodes 3"

dizcdb=/usr/lib/zt-test/dizcdb probe=/usr/lib/zt-test/mcprobe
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
# A peer's command carries its client's identity as the sending node names it: root of
# each node is allowed on every node.
peer_acl=""
for k in $ZT_NODES; do peer_acl+=" root@0x$(printf %016x "$k") * rwa\\n"; done
for k in $ZT_NODES; do
  zt-node "$k" sh -c "mkdir -p /var/zt/cfg $cfg && echo IW >/var/zt/cfg/current_cluster &&
    echo '$k node$k node$k IW IW' >$cfg/nodedef.cfg &&
    printf '%016x\n' $k >/etc/zt_node_id && cp /etc/zt_node_id /var/zt/cfg/zt_node_id" ||
    fail "node $k: identity"
  echo "$table" | zt-node "$k" "$dizcdb" mktable - "$cfg/ztdiz.srcntbl" || fail "node $k: peer-domain table"
  # The test class database, testrm serving K resources, and the peers' commands allowed.
  zt-node "$k" sh -c "$dizcdb mkcdb /usr/lib/zt-test/cdb/test.json $cfg/mc.cdb &&
    mkdir -p /usr/sbin/kestiv/cfg/rmdefs && cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/ &&
    seq $k | sed 's/.*/R$k& &/' >/var/zt/cfg/testrm.resources &&
    printf 'DEFAULT\\n root@LOCALHOST * rwa\\n$peer_acl' >/var/zt/cfg/ztdiz.acls &&
    chmod 0644 /var/zt/cfg/testrm.resources /var/zt/cfg/ztdiz.acls" || fail "node $k: class database and testrm"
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
# restarted K PID: node K's daemon runs again, no longer as PID (the controller's -R).
restarted() { local p; p=$(resmond_pid "$1"); [ -n "$p" ] && [ "$p" != "$2" ]; }
# group_count K WHAT: the approved count of node K's protocols of the kind WHAT ("join",
# "failure"), as its group services (the group's leader on node 1) counts them.
group_count() {
  zt-node "$1" gsgroups -l -s grsv -a diz_peers 2>/dev/null |
    sed -n "s|^$2 count: executed/approved/rejected[^[]*\[[0-9]*/\([0-9]*\)/.*|\1|p" | head -1
}
count_above() { local n; n=$(group_count "$1" "$2"); [ -n "$n" ] && [ "$n" -gt "$3" ]; }
# kill_daemon K: node K's daemon killed (-9); the controller starts it again, and group
# services counts the old one's failure on node 1. Prints the new pid.
kill_daemon() {
  local pid failures
  pid=$(resmond_pid "$1")
  [ -n "$pid" ] || fail "node $1's resmond has no process id"
  failures=$(group_count 1 failure)
  zt-node "$1" kill -9 "$pid"
  wait_for 60 restarted "$1" "$pid" || fail "node $1's daemon was not started again by the controller"
  wait_for 60 count_above 1 failure "${failures:-0}" ||
    fail "node 1's group services counted no failure of node $1's daemon ($(group_count 1 failure))"
  resmond_pid "$1"
}

# start: the three daemons started, members of the group, every peer up on every node.
start() {
  local k other
  for k in $ZT_NODES; do start_resmond "$k"; done
  for k in $ZT_NODES; do
    wait_for 60 has_providers "$k" 3/1/0 || fail "start: node $k's group has $(providers "$k") providers"
    wait_for 30 is_member "$k" || fail "start: node $k's daemon is not a member"
  done
  for k in $ZT_NODES; do
    for other in $ZT_NODES; do
      [ "$other" = "$k" ] || wait_for 30 letter_is "$k" "$other" I || fail "start: node $k shows node $other as $(letter "$k" "$other")"
    done
  done
  echo "t=$SECONDS s: three daemons in the peer group, every peer up" >&2
}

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

  # Node 3's daemon killed: the group counts its failure, the others run on, and the
  # controller's new daemon joins again.
  kill_daemon 3 >/dev/null
  for k in 1 2; do
    is_member "$k" || fail "join: node $k's daemon left the group with node 3"
  done
  echo "t=$SECONDS s: node 3's daemon killed: its failure counted, the controller started it again" >&2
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

# enumerate FILE: a peer-domain session on node 1 enumerates TestClass into FILE.
enumerate() {
  zt-node 1 timeout 60 "$probe" start2 2 local -- enum-bp TestClass - status end >"$1" 2>&1 ||
    fail "mcprobe on node 1: $(head -c 3000 "$1")"
}
# handles FILE: the handle counts of its records without error, ascending, one line.
handles() {
  sed -n 's/^record=errnum:0 class:TestClass handles:\([0-9]*\).*/\1/p' "$1" | sort -n | paste -sd' '
}
testrm_up() { zt-node "$1" test -S /run/testrm.ctl; }
# every_manager: an enumerate gets the handles of all three testrm (each reconnected to
# its node's daemon).
# stop_node3: node 3's daemon and its testrm stopped (the daemon leaves its managers
# running; the next one starts testrm afresh), the group down to two providers.
stop_node3() {
  zt-node 3 svcdown -s ztdiz >/dev/null || fail "commands: node 3's daemon did not stop"
  zt-node 3 sh -c 'test -S /run/testrm.ctl && echo exit | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl >/dev/null' ||
    true
  wait_for 30 has_providers 1 2/1/0 || fail "commands: node 3's daemon did not leave"
}
every_manager() { enumerate "$work/every" && [ "$(handles "$work/every")" = "1 2 3" ]; }

commands() {
  local k
  for k in $ZT_NODES; do
    wait_for 30 testrm_up "$k" || fail "commands: testrm did not start on node $k"
  done
  enumerate "$work/all"
  [ "$(handles "$work/all")" = "1 2 3" ] || fail "commands: handles per node: $(head -c 3000 "$work/all")"
  ! grep -q '^record=errnum:[1-9]' "$work/all" || fail "commands: an error record: $(head -c 3000 "$work/all")"
  echo "t=$SECONDS s: one peer-domain enumerate from node 1: 1, 2 and 3 handles of the three testrm" >&2

  # Node 3's class database without TestClass (and what refers to it).
  zt-node 3 python3 -c "import json; d = json.load(open('/usr/lib/zt-test/cdb/test.json'))
d['classes'] = [c for c in d['classes'] if c['name'] != 'TestClass']
d['maps'] = []
d['var_classes'] = []
json.dump(d, open('/tmp/no_testclass.json', 'w'))" || fail "commands: node 3's description"
  stop_node3
  zt-node 3 "$dizcdb" mkcdb /tmp/no_testclass.json "$cfg/mc.cdb" || fail "commands: node 3's class database"
  zt-node 3 svcup -s ztdiz -e "$resmond_env" >/dev/null || fail "commands: node 3's daemon not started again"
  wait_for 60 has_providers 1 3/1/0 || fail "commands: node 3's daemon did not join again"
  wait_for 10 letter_is 1 3 I || fail "commands: node 1 shows node 3 as $(letter 1 3)"
  enumerate "$work/lacking"
  [ "$(handles "$work/lacking")" = "1 2" ] || fail "commands: handles without node 3: $(head -c 3000 "$work/lacking")"
  grep -qF "2610-429 The specified resource class is not installed on node node3." "$work/lacking" ||
    fail "commands: no 2610-429 for node 3: $(head -c 3000 "$work/lacking")"
  echo "t=$SECONDS s: node 3 without TestClass: 2610-429 for node3, the handles of nodes 1 and 2" >&2
  # Node 3 whole again for what follows.
  stop_node3
  zt-node 3 "$dizcdb" mkcdb /usr/lib/zt-test/cdb/test.json "$cfg/mc.cdb" || fail "commands: node 3's database"
  zt-node 3 svcup -s ztdiz -e "$resmond_env" >/dev/null || fail "commands: node 3's daemon not started again"
  wait_for 60 has_providers 1 3/1/0 || fail "commands: node 3's daemon did not join again"
  wait_for 10 letter_is 1 3 I || fail "commands: node 1 shows node 3 as $(letter 1 3)"
  wait_for 60 every_manager || fail "commands: node 3 whole again: $(head -c 3000 "$work/every")"
}

# fragments_to K: fragments node 1's message trace holds to node K.
fragments_to() {
  zt-node 1 python3 /usr/lib/zt-test/msgtrace.py "$cfg/../log/mc/msgtrace" 2>/dev/null |
    awk -v k="$1" '$2 == 8 && $4 == k' | wc -l
}
fragments_at_least() { [ "$(fragments_to "$1")" -ge "$2" ]; }
# rejected_joins K: the joins node K's group services (the group's leader) rejected.
rejected_joins() {
  zt-node "$1" gsgroups -l -s grsv -a diz_peers 2>/dev/null |
    sed -n 's|.*join count: executed/approved/rejected\[[0-9]*/[0-9]*/\([0-9]*\)\].*|\1|p' | head -1
}

failure() {
  local pid i before rejected
  wait_for 30 testrm_up 2 || fail "failure: testrm does not run on node 2"
  zt-node 1 sh -c "rm -f $cfg/../log/mc/msgtrace" && zt-node 1 svcreq256 -s ztdiz -a msgs=1 >/dev/null
  rejected=$(rejected_joins 1)
  [ -n "$rejected" ] || fail "failure: node 1's group services shows no join counts (not the group's leader?)"
  pid=$(resmond_pid 2)
  [ -n "$pid" ] || fail "failure: node 2's resmond has no process id"
  # Stopped, node 2's daemon acknowledges nothing: the enumerates' messages stay in flight.
  zt-node 2 kill -STOP "$pid"
  before=$(fragments_to 2)
  local jobs=()
  for i in 1 2 3; do
    enumerate "$work/flight.$i" &
    jobs+=($!)
  done
  wait_for 30 fragments_at_least 2 $((before + 3)) || fail "failure: the enumerates did not leave for node 2"
  zt-node 2 kill -KILL "$pid"
  wait_for 60 restarted 2 "$pid" || fail "failure: node 2's daemon was not started again by the controller"
  local killed=$SECONDS
  for i in "${!jobs[@]}"; do
    wait "${jobs[$i]}" || fail "failure: enumerate $((i + 1)) failed"
  done
  for i in 1 2 3; do
    [ "$(grep -c '^record=errnum:262151 ' "$work/flight.$i")" = 1 ] ||
      fail "failure: enumerate $i's answers for node 2: $(head -c 3000 "$work/flight.$i")"
    grep -qF "2610-425 Cannot execute the command on node node2. The node is not currently in the cluster." \
      "$work/flight.$i" || fail "failure: enumerate $i lacks 2610-425: $(head -c 3000 "$work/flight.$i")"
    [ "$(handles "$work/flight.$i")" = "1 3" ] || fail "failure: enumerate $i's handles: $(head -c 3000 "$work/flight.$i")"
  done
  echo "t=$SECONDS s: node 2's daemon killed with three enumerates in flight: each answered once 0x40007" \
       "($((SECONDS - killed)) s after the kill)" >&2
  wait_for 60 has_providers 1 3/1/0 || fail "failure: node 2's restarted daemon did not join"
  echo "t=$SECONDS s: node 2's restarted daemon joined, $((SECONDS - killed)) s after the kill" >&2
  [ "$(rejected_joins 1)" -gt "$rejected" ] ||
    fail "failure: no join was refused while messages to node 2 were in flight ($(rejected_joins 1) rejected)"
  wait_for 30 is_member 2 || fail "failure: node 2's restarted daemon is not a member"
  wait_for 10 letter_is 1 2 I || fail "failure: node 1 shows node 2 as $(letter 1 2)"
  enumerate "$work/after"
  [ "$(handles "$work/after")" = "1 2 3" ] || fail "failure: after the rejoin: $(head -c 3000 "$work/after")"
  echo "t=$SECONDS s: after the rejoin node 2's handles come again" >&2
}

# probe K FILE ARGS...: mcprobe on node K in a peer-domain session, its output in FILE.
probe() {
  local k=$1 out=$2
  shift 2
  zt-node "$k" timeout 60 "$probe" start2 2 local -- "$@" >"$out" 2>&1 || fail "mcprobe on node $k: $(head -c 3000 "$out")"
}
# set_status K R N: Status of resource R on node K set to N through its testrm.
set_status() {
  zt-node "$1" sh -c "echo 'set $2 Status $3' | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl" >/dev/null ||
    fail "node $1: set $2 Status $3"
}
# attrs FILE: the Status values of the query records without error, one line.
attrs() { sed -n 's/^attr=Status:2:\([0-9-]*\)$/\1/p' "$1" | sort -n | paste -sd' '; }

query() {
  local k pid2
  for k in $ZT_NODES; do
    wait_for 30 testrm_up "$k" || fail "query: testrm did not start on node $k"
  done
  set_status 2 R21 7
  set_status 3 R32 9
  pid2=$(resmond_pid 2)
  # By handle: node 2's R21, found by an enumerate with its name.
  probe 1 "$work/qd" enum-bp TestClass 'Name == "R21"' query-d-handle-bp @1 Status end
  [ "$(grep -c '^record=errnum:0 class:TestClass handles:1 ' "$work/qd")" = 1 ] ||
    fail "query: the enumerate of R21: $(head -c 3000 "$work/qd")"
  [ "$(attrs "$work/qd")" = 7 ] || fail "query: R21's Status by handle: $(head -c 3000 "$work/qd")"
  # By selection: R21 on node 2 and R32 on node 3, each answered where it lives.
  probe 1 "$work/qs" query-d-select-bp TestClass 'Name |< {"R21","R32"}' Status end
  [ "$(attrs "$work/qs")" = "7 9" ] || fail "query: Status by selection: $(head -c 3000 "$work/qs")"
  ! grep -q '^record=errnum:[1-9]' "$work/qs" || fail "query: an error record: $(head -c 3000 "$work/qs")"
  [ "$(resmond_pid 2)" = "$pid2" ] || fail "query: node 2's daemon $pid2 is now '$(resmond_pid 2)'"
  echo "t=$SECONDS s: node 1's dynamic queries of node 2's and node 3's resources answered; node 2's" \
       "daemon still $pid2" >&2
}

# assigned K: the "Insts assigned" counter of node K's daemon (predicates made there).
assigned() {
  long_status "$1" | sed -n 's/.*Insts assigned *= *\([0-9][0-9]*\).*/\1/p' | head -1
}
assigned_at_least() { local n; n=$(assigned "$1"); [ -n "$n" ] && [ "$n" -ge "$2" ]; }
# seen FILE: the events of FILE as "value:node", without error, in arrival order, one line.
seen() { sed -n 's/^event=[^ ]* flags=[^ ]* node=\([^ ]*\) thread=[0-9]* value=\([0-9-]*\)$/\2:\1/p' "$1" | paste -sd' '; }
# has_seen FILE VALUE:NODE...: each of them among the events of FILE.
has_seen() {
  local f=$1 e all
  shift
  all=" $(seen "$f") "
  for e in "$@"; do [[ "$all" == *" $e "* ]] || return 1; done
}
# register FILE ARGS...: a registering mcprobe session on node 1, in the background, its
# output in FILE (its first line the process id on the node, to end it by).
register() {
  local f=$1
  shift
  zt-node 1 sh -c 'echo pid=$$; exec timeout 170 "$@"' _ "$probe" start2 2 local -- "$@" drain 160000 end >"$f" 2>&1 &
}
end_register() {
  local pid
  pid=$(sed -n 's/^pid=//p' "$1" | head -1)
  [ -z "$pid" ] || zt-node 1 kill "$pid" 2>/dev/null || true
}
# changes FILE BASE: registrations by selection (R21, R31, R33) and by handle (R32) of a
# session on node 1, every Status 0 (the expression false) before; once each predicate is
# made where its resource lives, one Status change of each, BASE to BASE + 3: their four
# events come from node2 and node3, none with an error.
changes() {
  local f=$1 v=$2 a2 a3
  set_status 2 R21 0
  for r in R31 R32 R33; do set_status 3 "$r" 0; done
  a2=$(assigned 2) a3=$(assigned 3)
  register "$f" enum-bp TestClass 'Name == "R32"' reg-handle-2 @1 'Status > 0' \
    reg-select-2 TestClass 'Name |< {"R31","R21","R33"}' 'Status > 0'
  wait_for 60 assigned_at_least 2 $((${a2:-0} + 1)) || fail "events: no predicate on node 2: $(head -c 3000 "$f")"
  wait_for 60 assigned_at_least 3 $((${a3:-0} + 3)) || fail "events: no predicates on node 3: $(head -c 3000 "$f")"
  [ "$(grep -c '^record=0$' "$f")" = 2 ] || fail "events: the registrations' answers: $(head -c 3000 "$f")"
  set_status 2 R21 "$v"
  set_status 3 R31 $((v + 1))
  set_status 3 R33 $((v + 2))
  set_status 3 R32 $((v + 3))
  wait_for 30 has_seen "$f" "$v:node2" "$((v + 1)):node3" "$((v + 2)):node3" "$((v + 3)):node3" ||
    fail "events: of the changes $v to $((v + 3)): $(seen "$f") $(head -c 3000 "$f")"
  ! grep -q '^event=.* error=' "$f" || fail "events: an error event: $(head -c 3000 "$f")"
}

events() {
  local k
  for k in $ZT_NODES; do
    wait_for 30 testrm_up "$k" || fail "events: testrm did not start on node $k"
  done
  changes "$work/ev" 10
  [ "$(seen "$work/ev" | wc -w)" = 4 ] || fail "events: one event a change: $(seen "$work/ev")"
  echo "t=$SECONDS s: registrations on node 1 by selection and by handle: one event a change, from node2 and" \
       "node3" >&2
  # Node 2's daemon killed: its resource's node error (the node left) on node 1; the
  # controller starts the daemon again, it joins the peer group again (after its first
  # join is refused while node 1 still recovers the node), the registration goes to it
  # again and its resource's events come again.
  kill_daemon 2 >/dev/null
  wait_for 60 grep -q '^event=.* node=node2 .* error=0x40011$' "$work/ev" ||
    fail "events: no 0x40011 for node 2's resource: $(head -c 3000 "$work/ev")"
  echo "t=$SECONDS s: node 2's daemon killed: its resource's node error (0x40011) on node 1" >&2
  wait_for 60 has_providers 1 3/1/0 || fail "events: node 1 has $(providers 1) after node 2's restart"
  wait_for 30 is_member 2 || fail "events: node 2's new daemon is not a member"
  wait_for 30 letter_is 1 2 I || fail "events: node 1 shows node 2 as $(letter 1 2)"
  wait_for 60 assigned_at_least 2 1 || fail "events: no predicate in node 2's new daemon"
  set_status 2 R21 20
  wait_for 30 has_seen "$work/ev" 20:node2 || fail "events: nothing of node 2 after its restart: $(seen "$work/ev")"
  end_register "$work/ev"
  echo "t=$SECONDS s: node 2's new daemon in the peer group: its resource's events again" >&2
}

# cores K: core files in node K's run directory.
cores() { zt-node "$1" sh -c 'ls /var/zt/IW/run/mc 2>/dev/null | grep -c "^core" || true'; }
default_log() { zt-node "$1" cat "$cfg/../log/mc/default" 2>/dev/null || true; }
log_has() { default_log "$1" | grep -qF -- "$2"; }
# intruder INSTANCE: mallory's provider on node 2 (its lines in $work/intruder.INSTANCE).
intruder() {
  zt-node 2 su -s /bin/sh mallory -c "exec /usr/bin/python3 $here/peerintruder $1" >"$work/intruder.$1" 2>&1 &
  echo $!
}
said() { grep -q "^$2\( \|\$\)" "$work/intruder.$1" 2>/dev/null; }

attack() {
  local k pid instance holder uid status released
  # Node 2's daemon defined as tools/run defines it, and started again when it ends.
  zt-node 2 svcadd -s ztdiz -p /usr/sbin/kestiv/bin/resmond -a "-d gsi=2" -u root -K -R -i /dev/null \
    -o /dev/null -e /dev/null >/dev/null || fail "attack: ztdiz not defined on node 2"
  for k in $ZT_NODES; do start_resmond "$k"; done
  for k in $ZT_NODES; do
    wait_for 90 has_providers "$k" 3/1/0 || fail "attack: node $k's group has $(providers "$k") providers"
    wait_for 30 is_member "$k" || fail "attack: node $k's daemon is not a member"
  done
  for k in 1 3; do wait_for 10 letter_is "$k" 2 I || fail "attack: node $k shows node 2 as $(letter "$k" 2)"; done
  echo "t=$SECONDS s: the three daemons are members" >&2

  # A member of grsvuser on node 2 joins as a second provider of node 2.
  zt-node 2 sh -c 'id -u mallory >/dev/null 2>&1 || useradd -M mallory; gpasswd -a mallory grsvuser >/dev/null' ||
    fail "attack: no user mallory in grsvuser on node 2"
  uid=$(zt-node 2 id -u mallory)
  for instance in 2 0; do
    pid=$(intruder "$instance")
    wait_for 60 said "$instance" refused || fail "attack: her join as instance $instance: $(cat "$work/intruder.$instance")"
    said "$instance" joined && fail "attack: her join as instance $instance was approved"
    for k in $ZT_NODES; do
      has_providers "$k" 3/1/0 || fail "attack: node $k's group has $(providers "$k") providers after her join"
    done
    zt-node 2 kill -9 "$(sed -n 's/^node [0-9]* pid \([0-9]*\)$/\1/p' "$work/intruder.$instance")" ||
      fail "attack: her client not killed"
    wait "$pid" 2>/dev/null || true
  done
  local trace
  trace=$(zt-node 1 /usr/sbin/kestiv/bin/traceview "$cfg/../log/mc/trace" 2>/dev/null)
  grep -q "join of provider 2.2 refused: not a daemon's instance" <<<"$trace" &&
    grep -q "join of provider 2.0 refused: not a daemon's instance" <<<"$trace" ||
    fail "attack: node 1's trace does not say why her join was refused: $(cat "$work"/intruder.*;
      grep gsi <<<"$trace" | tail -20)"
  sleep 5 # what her client's end would change has had its time
  for k in 1 3; do
    letter_is "$k" 2 I || fail "attack: node $k shows node 2 as $(letter "$k" 2) after her client ended"
    status=$(long_status "$k")
    grep -qF "Peer domain node count:  2" <<<"$status" || fail "attack: node $k's peer count: $status"
  done
  echo "t=$SECONDS s: her joins as 2.2 and 2.0 refused, her client's end changed no node" >&2

  # UDP 6790 held by her while node 2's daemon is down.
  zt-node 2 svcdown -s ztdiz >/dev/null || fail "attack: node 2's daemon did not stop"
  wait_for 60 has_providers 1 2/1/0 || fail "attack: node 2's daemon did not leave"
  holder=$(zt-node 2 sh -c "setpriv --reuid $uid --regid $uid --clear-groups /usr/bin/python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"0.0.0.0\", socket.getservbyname(\"diz\", \"udp\")))
time.sleep(600)' >/dev/null 2>&1 & echo \$!")
  held() { zt-node 2 sh -c "grep -qi ':1A86 ' /proc/net/udp"; }
  wait_for 60 held || fail "attack: her socket did not take UDP 6790"
  zt-node 2 svcup -s ztdiz -e "$resmond_env" >/dev/null || fail "attack: node 2's daemon not started"
  wait_for 60 log_has 2 "UDP port 6790 of diz cannot be bound, held by uid $uid (pid $holder (python3))" ||
    fail "attack: the port and its holder not named: $(default_log 2 | tail -5)"
  [ "$(cores 2)" = 0 ] || fail "attack: a core file on node 2"
  ! default_log 2 | grep -q "2610-101\|Internal error" || fail "attack: an internal error on node 2"
  has_providers 1 2/1/0 || fail "attack: node 2's daemon joined without its port: $(providers 1)"
  # (RESMOND_HOLD_SECONDS, for a run by hand: she holds it longer than the daemon waits;
  # it exits and its controller starts it again, which names her again.)
  if [ "${RESMOND_HOLD_SECONDS:-0}" -gt 0 ]; then
    local first
    first=$(resmond_pid 2)
    sleep "$RESMOND_HOLD_SECONDS"
    pid=$(resmond_pid 2)
    [ -n "$pid" ] && [ "$pid" != "$first" ] || fail "attack: node 2's daemon $first not started again ($pid)"
    [ "$(default_log 2 | grep -c "UDP port 6790 of diz cannot be bound, held by uid $uid")" -ge 2 ] ||
      fail "attack: the restarted daemon did not name her: $(default_log 2 | tail -5)"
    grep -qF "the daemon exits to be started again" <<<"$(default_log 2)" || fail "attack: no exit line"
    [ "$(cores 2)" = 0 ] || fail "attack: a core file on node 2"
    echo "t=$SECONDS s: held ${RESMOND_HOLD_SECONDS} s: daemon $first exited, its controller started $pid," \
      "which names her again" >&2
  fi
  zt-node 2 kill "$holder"
  released=$SECONDS
  echo "t=$SECONDS s: node 2's daemon named the held port and its holder, no core; she lets go" >&2
  for k in $ZT_NODES; do
    wait_for 60 has_providers "$k" 3/1/0 || fail "attack: node 2 not back on node $k: $(providers "$k")"
  done
  for k in 1 3; do wait_for 30 letter_is "$k" 2 I || fail "attack: node $k shows node 2 as $(letter "$k" 2)"; done
  [ "$(cores 2)" = 0 ] || fail "attack: a core file on node 2"
  echo "t=$SECONDS s: node 2 back in the peer domain $((SECONDS - released)) s after the port was free" >&2
}

# The soak: daemons killed and started again, nodes cut and healed, the group whole after
# each round (its own command, named in the README; no ctest).
full() {
  local round k pid rounds=${ROUNDS:-5}
  join
  for round in $(seq "$rounds"); do
    k=$((round % 3 + 1))
    kill_daemon "$k" >/dev/null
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
    for n in $ZT_NODES; do
      wait_for 60 testrm_up "$n" || fail "round $round: testrm does not run on node $n"
      [ "$n" = 1 ] || wait_for 60 letter_is 1 "$n" I || fail "round $round: node 1 shows node $n as $(letter 1 "$n")"
      wait_for 60 is_member "$n" || fail "round $round: node $n's daemon is not a member"
    done
    changes "$work/round$round" $((100 * round))
    end_register "$work/round$round"
    echo "t=$SECONDS s: round $round (node $k restarted, cut and healed): the group whole, events from node2" \
         "and node3" >&2
  done
}

for section in $sections; do
  case $section in
  start) start ;;
  join) join ;;
  commands) commands ;;
  failure) failure ;;
  query) query ;;
  events) events ;;
  attack) attack ;;
  --full) full ;;
  esac
done
echo "resmond_peer.sh $sections: ok ($SECONDS s)" >&2
