#!/usr/bin/env bash
# The management domain server QOR.DomainRMd and a managed node on two nodes
# (testhost/zt-cluster --nodes 2; the agent's set-up, agent_nodes.sh with the installed
# server: authd on both without each other's token, resmond -r on both, node 1 the
# server, node 2 the agent QOR.MgmtClientRMd), by section:
#  - manage: with AddUnrecognizedNodes 1 on node 1, node 2's define of
#    QOR.ManagementServer for node1 passes; on node 1 node2's QOR.ManagedNode row is
#    Managed with node 2's id, the trusted host list holds for node2 node 2's exported
#    token, the DIZ daemon's managed node table (dizcdb readtable) and its request 262
#    list node2, "Status" reads 1 once node 2's event arrived, and SyncData answers
#    Status 0 and Hostname node2.
#  - cut: node 2 cut off the network (zt-cut): its "Status" becomes 0 (the event error
#    0x40011 in the server's trace); joined again, 1.
#  - reopen: node 1's DIZ daemon stopped and started (svcdown, svcup): the server's trace
#    shows a second "DIZCBThread Thread Id" about 20 s later, the managed node table is
#    sent again and "Status" follows node 2's events again.
# A section that needs node 2 managed manages it first when it is not.
# Order and contents only: the times are printed, no bound is asserted.
#   dmsrm_cluster.sh HBA_CLIENT [SECTION...]   (default: manage cut reopen)
set -euo pipefail
client=$1
shift
sections=${*:-manage cut reopen}
fail() { echo "FAIL: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd -P)
run=$here/../../../tools/run
bin=/usr/sbin/kestiv/bin dizcdb=/usr/lib/zt-test/dizcdb
thl_names=$here/../../../security/CAS/bin/tests/thl_names.py
trace=/var/zt/IW/log/mc/QOR.DomainRM/trace
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

agent_server=installed
# shellcheck source=../../../clients/NYLAgentRM/tests/agent_nodes.sh
. "$here/../../../clients/NYLAgentRM/tests/agent_nodes.sh"
echo "t=$SECONDS s: authd and resmond -r on both nodes, node 1 the server, node 2 the agent" >&2

on1() { zt-node 1 "$bin/$1" "${@:2}" 2>&1 || true; }
node2_row() { on1 resquery -n -s 'QOR.ManagedNode::Hostname=="node2"' -a "$1"; }
status_is() { [ "$(node2_row Status)" = "Status::$1" ]; }
# The server's trace as text (the lines of PATTERN).
traced() { zt-node 1 sh -c "$bin/traceview $trace 2>/dev/null | grep -F -e \"\$0\"" "$1" || true; }
threads() { traced 'DIZCBThread Thread Id' | wc -l; }
ensure_managed() {
  if ! status_is 1; then
    manage
  fi
}

manage() {
  local out h row
  out=$(on1 reschange -s 'QOR.DmsCtrl::::AddUnrecognizedNodes::1')
  grep -q '^ERROR' <<<"$out" && fail "manage: AddUnrecognizedNodes 1 on node 1: $out"
  out=$(zt-node 2 "$bin/resdefine" QOR.ManagementServer::Hostname::node1::ManagerType::NYL 2>&1) ||
    fail "manage: node 2's define: $out"
  echo "t=$SECONDS s: node 2 defined QOR.ManagementServer node1: $out" >&2

  out=$(traced ' reqNodeMgmt: ')
  [ "$out" != "${out#*reqNodeMgmt: node2 node 0x$id2 version 0}" ] || fail "manage: the server's trace of the request: $out"
  row=$(node2_row Mode::UniversalId)
  [ "$row" = "Mode::Managed::UniversalId::$((0x$id2))" ] || fail "manage: node 1's row of node2: $row"
  # node2's records of node 1's trusted host list alone against node 2's key, and the
  # token node 2's authd exports.
  zt-node 2 cat /var/zt/cfg/zt_has.pkf >"$work/pk2"
  zt-node 1 cat /var/zt/cfg/zt_has.thl >"$work/thl1"
  out=$(thl_host node2 "$work/thl1" "$work/pk2")
  [ "$out" = "$(printf 'node2\nkey-matches')" ] || fail "manage: node 1's trusted host list: $out"
  out=$(on1 trusthosts -l | awk '/^Host name:/ { h = $3 } h == "node2" && v { print; v = 0 } h == "node2" && /^Identifier Value:/ { v = 1 }')
  [ "$out" = "${token2#* }" ] || fail "manage: node 1 lists for node2 \"$out\", node 2 exports \"$token2\""
  out=$(zt-node 1 "$dizcdb" readtable /var/zt/cfg/ztdiz.mntbl 2>&1 || true)
  grep -q "\"node_id\": \"0x$id2\"" <<<"$out" && grep -q '"key_token": "node2"' <<<"$out" ||
    fail "manage: node 1's managed node table: $out"
  wait_for 30 sh -c "zt-node 1 $bin/svcreq262 -s ztdiz 2>/dev/null | grep -q ' node2\$'" ||
    fail "manage: request 262 on node 1: $(on1 svcreq262 -s ztdiz)"
  echo "t=$SECONDS s: node 1: node2 Managed with node 2's id, its token trusted, in the table and request 262" >&2

  wait_for 60 status_is 1 || fail "manage: node2's Status: $(node2_row Status)"
  echo "t=$SECONDS s: node2's Status 1 (node 2's event arrived)" >&2
  h=$(on1 resquery -s 'QOR.ManagedNode::Hostname=="node2"')
  out=$(on1 resaction -r "$h::SyncData::OperationFlag::0")
  if grep -qF '2610-366 The action array contains an undefined action name at index 0: SyncData' <<<"$out"; then
    # The agent's class without its SyncData action yet: the server asked, the node refused.
    echo "t=$SECONDS s: SKIP SyncData: node 2's agent has no SyncData action: $out" >&2
  else
    [ "$out" = "$h::Status::0::Hostname::node2" ] || fail "manage: SyncData: $out"
    echo "t=$SECONDS s: SyncData of node2: $out" >&2
  fi
}

cut() {
  local since
  ensure_managed
  zt-cut 2
  since=$SECONDS
  wait_for 90 status_is 0 || { zt-cut -u 2; fail "cut: node2's Status: $(node2_row Status)"; }
  echo "t=$SECONDS s: node2's Status 0, $((SECONDS - since)) s after the cut" >&2
  traced "Error Event errnum $((0x40011)), 4 17" | grep -q . || fail "cut: no event error 0x40011 in the server's trace: $(traced "Error Event")"
  zt-cut -u 2
  since=$SECONDS
  wait_for 90 status_is 1 || fail "cut: node2's Status after the join: $(node2_row Status)"
  echo "t=$SECONDS s: node2's Status 1, $((SECONDS - since)) s after the join" >&2
}

reopen() {
  local before since table sent out
  ensure_managed
  before=$(threads)
  sent=$(traced 'sendAllManagedNodesRESMOND: 1 nodes sent' | wc -l)
  table=$(zt-node 1 stat -c '%i %y' /var/zt/cfg/ztdiz.mntbl)
  zt-node 1 "$bin/svcdown" -s ztdiz >/dev/null || fail "reopen: svcdown on node 1"
  since=$SECONDS
  # Up again only once it is down (a slow end stays "stopping" a while; svcup refuses then).
  wait_for 60 sh -c "zt-node 1 $bin/svcls -s ztdiz | grep -q inoperative" || fail "reopen: node 1's daemon never stopped"
  out=$(zt-node 1 "$bin/svcup" -s ztdiz 2>&1) || fail "reopen: svcup on node 1: $out"
  wait_for 60 sh -c "[ \$(zt-node 1 sh -c '$bin/traceview $trace 2>/dev/null' | grep -cF 'DIZCBThread Thread Id') -gt $before ]" ||
    fail "reopen: no second DIZCBThread: $(traced DIZCBThread)"
  echo "t=$SECONDS s: a new DIZCBThread $((SECONDS - since)) s after the DIZ daemon stopped: $(traced 'DIZCBThread Thread Id' | tail -1)" >&2
  # The managed node table sent again (unchanged, so the file is not rewritten), node2 in
  # it and in the daemon's request 262.
  [ "$(traced 'sendAllManagedNodesRESMOND: 1 nodes sent' | wc -l)" -gt "$sent" ] ||
    fail "reopen: the table was not sent again: $(traced sendAllManagedNodesRESMOND)"
  [ "$(zt-node 1 stat -c '%i %y' /var/zt/cfg/ztdiz.mntbl)" = "$table" ] || fail "reopen: the unchanged table was rewritten"
  zt-node 1 "$dizcdb" readtable /var/zt/cfg/ztdiz.mntbl 2>&1 | grep -q "\"node_id\": \"0x$id2\"" ||
    fail "reopen: node2 left the table: $(zt-node 1 "$dizcdb" readtable /var/zt/cfg/ztdiz.mntbl 2>&1)"
  wait_for 30 sh -c "zt-node 1 $bin/svcreq262 -s ztdiz 2>/dev/null | grep -q ' node2\$'" ||
    fail "reopen: node2 not in request 262 again: $(on1 svcreq262 -s ztdiz)"
  # An event of node 2 through the new session: the trace's lines behind the new thread's.
  event_after() {
    zt-node 1 sh -c "$bin/traceview $trace 2>/dev/null" |
      awk '/DIZCBThread Thread Id/ { n++ } n > '"$before"' && /mgmtSvrCfgChngEvntCB: Event on host node2/ { e = 1 } END { exit !e }'
  }
  wait_for 60 event_after || fail "reopen: no event of node2 through the new session: $(traced mgmtSvrCfgChngEvntCB | tail -5)"
  wait_for 60 status_is 1 || fail "reopen: node2's Status: $(node2_row Status)"
  echo "t=$SECONDS s: node2 in request 262 again, an event of node 2 through the new session, Status 1" >&2
}

for section in $sections; do
  case $section in
  manage | cut | reopen) "$section" ;;
  *) fail "unknown section $section" ;;
  esac
done
echo "dmsrm_cluster: $sections passed in $SECONDS s" >&2
