#!/usr/bin/env bash
# The managed-node agent and its management server on two nodes (testhost/zt-cluster
# --nodes 2; set up by agent_nodes.sh: authd on both without each other's token, resmond
# -r on both, node 1 the server, node 2 the agent), by section. Node 1 runs the installed
# server QOR.DomainRMd (AddUnrecognizedNodes 1), and nodeauth_standin instead where a
# section needs answers the real server never gives (agent_server=standin, also given in
# the environment; only then the "two structured data" row, and the stand-in's call log
# is the server's evidence; with the real server, its QOR.ManagedNode row of node2, its
# trusted host list and its trace are):
#  - manage: before, a define of a response by root on node 1 over TCP on node 2 is
#    refused. On node 2 a define of QOR.ManagementServer for node1 ("NYL") answers a
#    handle: node 2's access file has the four entries of node 1 with their comments in
#    the stanzas "QOR.ManagementServer" and "DEFAULT", node 2's trusted host list lists
#    node1 with node 1's public key, the define of a response from node 1 now passes, the
#    stand-in logged one RequestNodeManagement (version 0, an empty digest, node2, node
#    2's id and public key; the real server: its row of node2 Managed with node 2's id,
#    its trusted host list holding node 2's key under node2, its trace the request), the
#    resource has Name node1, node 1's id and LocalHostname
#    node2, and 20 s later node 2's management control point table holds node 1 (id, key
#    token node1, node name node2, node 1's address). The define's refusals: a second
#    define (2652-007, no new call), "nyl", "DKT", "node 1", "Name", no Hostname, a set
#    of Hostname; and, before the define, the stand-in answering two structured data
#    (2652-025).
#  - domain: node 1 made node 2's management server (the real server's own managed node
#    table; beside the stand-in ditable setdd and set mn on node 1):
#    ZT_MANAGEMENT_SCOPE=MgmtDomain logquery -a on node 1 lists node 2's AUDL record under
#    node2; a condition of ManagementScope 4 on node 1 over QOR.Host NumUsers > 0 runs its
#    response on node 1 once node 2 has a user record, with RIRU_NODE_NAME=node2.
#  - unmanage: the undefine removes the four entries from both stanzas and root@0x<id>
#    from "OTHER" and, 20 s later, node 1 from node 2's table.
#  - console: node 1's QOR.NodeAuthenticate lacks the manage request (a console of level
#    0); node 2 runs the test build mgmtclient_slots; its slot H0 names node1 with the
#    key the stand-in shares: a refresh's firmware check defines a "DKT" resource for
#    node1 after one "setACL" whose signature the stand-in verified; node 1's key under
#    node1 in node 2's trusted host list, node1's entries in the two stanzas; node 1 holds
#    a QOR.ManagedNode of Hostname node2 and LParID 000; the same slot text again opens no
#    session ("No change"); the emptied slot withdraws it (one "clearACL", the resource
#    and the managed node gone); no key text in node 2's agent trace.
#  - console1: node 1's class with the manage request (level 1): the slot enrols node 2 by
#    one "RequestNodeManagement" of version 512 whose signature the stand-in verified (no
#    "setACL"), node 1's key and entries on node 2; a changed slot text asks again; an
#    answer signed with another key is refused and stores nothing; the emptied slot
#    removes the resource and the entries and sends no "clearACL".
# A section that needs node 2 managed defines the server first when it is not.
# Order and contents only: the times are printed, no bound is asserted.
#   agent_cluster.sh HBA_CLIENT [SECTION...]   (default: manage domain unmanage)
set -euo pipefail
client=$1
shift
sections=${*:-manage domain unmanage}
fail() { echo "FAIL: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd -P)
run=$here/../../../tools/run
dizcall=/usr/lib/zt-test/dizcall ditable=/usr/lib/zt-test/ditable bin=/usr/sbin/kestiv/bin
thl_names=$here/../../../security/CAS/bin/tests/thl_names.py
ip1=$ZT_NODE_ADDR_1 ip2=$ZT_NODE_ADDR_2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trace=/var/zt/IW/log/mc/QOR.DomainRM/trace

# Node 2's agent is the test build reading slot files (the same daemon otherwise).
zt-node 2 sh -c "mkdir -p /usr/sbin/kestiv/cfg/rmdefs /run/slots &&
  install -m 0644 /usr/lib/zt-test/cdb/slots/QOR.MgmtClientRM.mdef /usr/sbin/kestiv/cfg/rmdefs/" ||
  fail "node 2's test build definition"

# The real server unless a section needs the stand-in's answers (or agent_server=standin
# is given).
agent_server=${agent_server:-installed}
case " $sections " in
*" console "*) agent_server=standin agent_console_level=0 ;;
*" console1 "*) agent_server=standin ;;
esac
# shellcheck source-path=SCRIPTDIR source=agent_nodes.sh
. "$here/agent_nodes.sh"
if [ "$agent_server" = installed ]; then
  out=$(zt-node 1 "$bin/reschange" -s 'QOR.DmsCtrl::::AddUnrecognizedNodes::1' 2>&1) || fail "AddUnrecognizedNodes 1 on node 1: $out"
fi
echo "t=$SECONDS s: authd and resmond -r on both nodes, node 1's server ($agent_server)" >&2

# Node 2's dizcall output of a call (never fails).
on2() { zt-node 2 "$dizcall" "$@" 2>&1 || true; }
field() { sed -n "s/^$1=//p" | head -1; }
# The manage requests node 1's server took: the stand-in's call log, the real server's
# trace.
calls() {
  if [ "$agent_server" = standin ]; then
    zt-node 1 sh -c 'grep -c "^RequestNodeManagement " /run/nodeauth.calls 2>/dev/null || true'
  else
    zt-node 1 sh -c "$bin/traceview $trace 2>/dev/null | grep -c ' reqNodeMgmt: ' || true"
  fi
}
handle() { on2 enumerate QOR.ManagementServer | field handle; }
mcp_dump() { zt-node 2 "$ditable" dump mcp 2>&1 || true; }
# The lines of node ID's entry in a table dump.
mcp_entry() { # DUMP ID
  awk -v id="$2" '/^[^ \t]/ { inside = index($0, id) > 0 } inside' <<<"$1"
}
has_node1() { [ -n "$(mcp_entry "$(mcp_dump)" "0x$id1")" ]; }
no_node1() { [ -z "$(mcp_entry "$(mcp_dump)" "0x$id1")" ]; }
# A response defined on node 2 by root on node 1 over TCP: its dizcall output.
remote_define() { # NAME
  zt-node 1 "$dizcall" --host node2 define QOR.EventResponse "Name=str:$1" \
    "Actions=sd[]:{str:a;u32[]:0;u32[]:0;u32[]:0;str:true;u32:1;u32:0;i32:0;u32:0;str[]:;i32:0}" 2>&1 || true
}
stanza() { # NAME: the stanza's lines in node 2's access file
  zt-node 2 awk -v s="$1" '/^[^ \t#]/ { inside = ($1 == s) } inside' /var/zt/cfg/ztdiz.acls
}
define_node1() { on2 define QOR.ManagementServer Hostname=str:node1 ManagerType=str:NYL; }
ensure_managed() {
  if [ -z "$(handle)" ]; then
    local out
    out=$(define_node1)
    grep -qx 'error=0' <<<"$out" || fail "node 2 could not be managed: $out"
  fi
  wait_for 60 has_node1 || fail "node 1 not in node 2's table: $(mcp_dump)"
}

row() { # NAME OUTPUT ERROR MESSAGE
  grep -qx "error=$3" <<<"$2" || fail "$1: not error $3: $2"
  [ -z "$4" ] || grep -qxF "message=$4" <<<"$2" || fail "$1: not \"$4\": $2"
}

manage() {
  local out h before entry
  out=$(remote_define before)
  ! grep -qx 'error=0' <<<"$out" || fail "manage: root on node 1 defined a response on node 2 before: $out"
  echo "t=$SECONDS s: a response from node 1's root refused on node 2 before: $(field message <<<"$out")" >&2

  # A server that answers with two structured data is not taken (the stand-in's answer).
  if [ "$agent_server" = standin ]; then
    zt-node 1 sh -c 'echo two >/run/nodeauth.ctl'
    row "two structured data" "$(define_node1)" 7 \
      "2652-025 Error during define of QOR.ManagementServer resource for management server at node1. See trace file for details."
    zt-node 1 rm -f /run/nodeauth.ctl
    [ -z "$(handle)" ] || fail "manage: a resource was stored for the two structured data"
  fi

  before=$(calls)
  out=$(define_node1)
  h=$(field handle <<<"$out")
  { grep -qx "error=0" <<<"$out" && [ -n "$h" ]; } || fail "manage: the define: $out"
  echo "t=$SECONDS s: node 2 defined QOR.ManagementServer node1: $h" >&2

  # The four entries in both stanzas, with their comments.
  for s in QOR.ManagementServer DEFAULT; do
    out=$(stanza "$s")
    for want in "root@0x$id1	* rw # grant root on node 0x$id1 r/w access. Required for NYL to function - do not disable" \
                "0x$id1	* r  # grant root on node 0x$id1 r/w access. Required for NYL to function - do not disable" \
                "root@node1	* rw # grant root on node1 r/w access. Required for NYL to function - do not disable" \
                "node1	* r  # everyone else on node1 has read-only access"; do
      grep -qF "$want" <<<"$out" || fail "manage: stanza $s lacks \"$want\": $out"
    done
  done
  # Node 1's public key in node 2's trusted host list, under node1.
  zt-node 1 cat /var/zt/cfg/zt_has.pkf >"$work/pk1"
  zt-node 2 cat /var/zt/cfg/zt_has.thl >"$work/thl2"
  out=$(python3 "$thl_names" "$work/thl2" "$work/pk1")
  grep -qx node1 <<<"$out" || fail "manage: node 2's trusted host list lacks node1: $out"
  out=$(thl_host node1 "$work/thl2" "$work/pk1")
  [ "$out" = "$(printf 'node1\nkey-matches')" ] || fail "manage: node1's key in node 2's trusted host list: $out"
  echo "t=$SECONDS s: node 2's access file grants node 1, its trusted host list has node1's key" >&2

  out=$(remote_define after)
  grep -qx 'error=0' <<<"$out" || fail "manage: root on node 1 still refused on node 2: $out"

  # The server's one request, with node 2's values.
  [ "$(calls)" = $((before + 1)) ] || fail "manage: $(($(calls) - before)) requests for one define"
  if [ "$agent_server" = standin ]; then
    out=$(zt-node 1 grep '^RequestNodeManagement ' /run/nodeauth.calls | tail -1)
    for want in version=0 digest= host=node2 nodeid=0x$id2 "key=${token2#* }"; do
      grep -qw -- "$want" <<<"$out" || fail "manage: the request lacks $want: $out"
    done
  else
    out=$(zt-node 1 "$bin/resquery" -n -s 'QOR.ManagedNode::Hostname=="node2"' -a Mode::UniversalId 2>&1 || true)
    [ "$out" = "Mode::Managed::UniversalId::$((0x$id2))" ] || fail "manage: node 1's row of node2: $out"
    zt-node 2 cat /var/zt/cfg/zt_has.pkf >"$work/pk2"
    zt-node 1 cat /var/zt/cfg/zt_has.thl >"$work/thl1"
    out=$(thl_host node2 "$work/thl1" "$work/pk2")
    [ "$out" = "$(printf 'node2\nkey-matches')" ] || fail "manage: node 1's trusted host list: $out"
    out=$(zt-node 1 sh -c "$bin/traceview $trace 2>/dev/null | grep ' reqNodeMgmt: ' | tail -1")
    grep -qF "reqNodeMgmt: node2 node 0x$id2 version 0" <<<"$out" || fail "manage: the server's trace of the request: $out"
  fi
  out=$(on2 query QOR.ManagementServer "h:$h" Name,MgmtSvrNodeID,LocalHostname)
  for want in attr=Name:8:node1 "attr=MgmtSvrNodeID:5:($((0x$id1))|0x$id1)" attr=LocalHostname:8:node2; do
    grep -qxE "$want" <<<"$out" || fail "manage: the resource lacks $want: $out"
  done

  # The refusals, none of which reaches the server.
  before=$(calls)
  row "a second define" "$(define_node1)" 4 "2652-007 Pre-existing ManagementServer resource found."
  row "nyl" "$(on2 define QOR.ManagementServer Hostname=str:node1 ManagerType=str:nyl)" 98304 \
    "2652-006 \"nyl\" is not a valid value for attribute \"ManagerType\"."
  row "DKT" "$(on2 define QOR.ManagementServer Hostname=str:node1 ManagerType=str:DKT)" 7 \
    "2652-031 QOR.ManagementServer resources with ManagerType of DKT can only be created internally."
  row "node 1" "$(on2 define QOR.ManagementServer 'Hostname=str:node 1' ManagerType=str:NYL)" 98304 \
    "2652-006 \"node 1\" is not a valid value for attribute \"Hostname\"."
  row "Name" "$(on2 define QOR.ManagementServer Name=str:x Hostname=str:node1 ManagerType=str:NYL)" 65542 \
    "2652-001 Attribute \"Name\" cannot be specified when defining a new resource."
  row "no Hostname" "$(on2 define QOR.ManagementServer ManagerType=str:NYL)" 98310 \
    "2652-005 Attribute \"Hostname\" must be specified when defining a new resource."
  out=$(on2 set "h:$h" Hostname=str:node3)
  grep -qxF 'message=2652-022 Attribute "Hostname" cannot be changed.' <<<"$out" || fail "manage: a set of Hostname: $out"
  [ "$(calls)" = "$before" ] || fail "manage: a refused define reached the server"
  echo "t=$SECONDS s: the refusals answered, none reached the server" >&2

  wait_for 60 has_node1 || fail "manage: node 1 not in node 2's table: $(mcp_dump)"
  entry=$(mcp_entry "$(mcp_dump)" "0x$id1")
  for want in "Key Token = node1" "Managed Node Name = node2" "IP Address = $ip1"; do
    grep -qF "$want" <<<"$entry" || fail "manage: node 2's table entry lacks \"$want\": $entry"
  done
  echo "t=$SECONDS s: node 2's management control point table holds node 1" >&2
}

domain() {
  local out n r c er=/var/zt/domain.out
  ensure_managed
  if [ "$agent_server" = standin ]; then
    zt-node 1 sh -c "$ditable setdd >/dev/null && $ditable set mn 0x$id2/node2/node2/$ip2" | grep -qx 'rc=0' ||
      fail "domain: node 1's managed node table"
  fi
  zt-node 1 sh -c "rm -rf $er && mkdir -p $er"
  zt-node 2 sh -c 'rm -f /var/run/utmp'

  # One AUDL record on node 2, listed from node 1 under node 2's name.
  wait_for 30 zt-node 2 sh -c '$0 >/dev/null 2>&1' "$bin/logquery" || fail "domain: node 2's audit log does not answer"
  out=$(zt-node 2 "$bin/auditrec" -t4 '-M[%s] a managed node' -I999 -S1 -CQOR.AUDL.cat -n7 -sv1 \
    -lagent -cDOMAIN -fagent_cluster.sh "of node1" 2>&1) || fail "domain: auditrec on node 2: $out"
  listed() {
    out=$(zt-node 1 env ZT_MANAGEMENT_SCOPE=MgmtDomain "$bin/logquery" -a 2>&1) &&
      grep -F "[DOMAIN] [of node1] a managed node" <<<"$out" | grep -w AUDL | grep -qw node2
  }
  wait_for 60 listed || fail "domain: node 2's AUDL record is not listed under node2 on node 1: $out"
  echo "t=$SECONDS s: logquery -a of the management domain on node 1 lists node 2's AUDL record" >&2

  out=$(zt-node 1 "$dizcall" define QOR.EventResponse Name=str:users \
    "Actions=sd[]:{str:a;u32[]:0;u32[]:0;u32[]:0;str:env > $er/run.\$\$;u32:1;u32:0;i32:0;u32:0;str[]:;i32:0}" 2>&1) || true
  r=$(field handle <<<"$out")
  [ -n "$r" ] || fail "domain: the response: $out"
  out=$(zt-node 1 "$dizcall" define QOR.Condition Name=str:users ResourceClass=str:QOR.Host \
    "EventExpression=str:NumUsers > 0" ManagementScope=i32:4 2>&1) || true
  c=$(field handle <<<"$out")
  [ -n "$c" ] || fail "domain: the condition: $out"
  out=$(zt-node 1 "$dizcall" define QOR.Association "ConditionHandle=h:$c" "EventResponseHandle=h:$r" ActiveFlag=u32:1 2>&1) || true
  grep -qx 'error=0' <<<"$out" || fail "domain: the association: $out"
  n=$(date -u +%Y-%m-%dT%H:%M:%S,000000+00:00)
  zt-node 2 sh -c "printf '[7] [00042] [ts/1] [ann     ] [pts/1       ] [                    ] [0.0.0.0        ] [$n]\n' |
    utmpdump -r >/var/run/utmp 2>/dev/null" || fail "domain: node 2's user record"
  ran() { zt-node 1 sh -c "cat $er/run.* 2>/dev/null" | grep -q '^RIRU_ER_NAME=users$'; }
  wait_for 60 ran || fail "domain: no run of the response on node 1"
  out=$(zt-node 1 sh -c "cat $er/run.*")
  for want in RIRU_COND_NAME=users RIRU_RSRC_CLASS_PNAME=QOR.Host RIRU_ATTR_PNAME=NumUsers RIRU_NODE_NAME=node2; do
    grep -qx "$want" <<<"$out" || fail "domain: the run lacks $want: $out"
  done
  echo "t=$SECONDS s: node 2's user: the response ran on node 1 with RIRU_NODE_NAME=node2" >&2
}

unmanage() {
  local h out s
  ensure_managed
  h=$(handle)
  # Node 1's root in "OTHER" too (as an administrator may grant it), beside an entry of
  # another host that stays.
  zt-node 2 sh -c "printf 'OTHER\n\troot@0x$id1\t* rw\n\tkeep@node9\t* r\n' >>/var/zt/cfg/ztdiz.acls"
  out=$(on2 undefine "$h")
  grep -qx 'error=0' <<<"$out" || fail "unmanage: the undefine: $out"
  for s in QOR.ManagementServer DEFAULT OTHER; do
    out=$(stanza "$s")
    for who in "root@0x$id1" "0x$id1" root@node1 node1; do
      [ "$s" != OTHER ] || [ "$who" = "root@0x$id1" ] || continue
      ! grep -qP "^\s*\Q$who\E\s" <<<"$out" || fail "unmanage: stanza $s keeps $who: $out"
    done
  done
  stanza OTHER | grep -q keep@node9 || fail "unmanage: another host's entry left OTHER: $(stanza OTHER)"
  [ -z "$(handle)" ] || fail "unmanage: the resource stays"
  echo "t=$SECONDS s: the undefine took node 1's entries back" >&2
  wait_for 60 no_node1 || fail "unmanage: node 1 stays in node 2's table: $(mcp_dump)"
  echo "t=$SECONDS s: node 1 left node 2's management control point table" >&2
}

console() {
  local key=0123456789abcdef out h sets queries
  node_calls() { zt-node 1 sh -c "grep -c '^$1' /run/nodeauth.calls 2>/dev/null || true"; }
  dkt() { on2 query QOR.ManagementServer 'ManagerType=="DKT"' Hostname,LocalHostname; }
  trace2() { zt-node 2 sh -c "$bin/traceview /var/zt/IW/log/mc/QOR.MgmtClientRM/trace* 2>/dev/null" || true; }
  zt-node 1 sh -c "echo $key >/run/nodeauth.key && rm -f /run/nodeauth.ctl" || fail "console: node 1's key"
  # The console's managed-node class lets root on node 2 in (as a console does).
  zt-node 1 sh -c "printf 'QOR.ManagedNode\n root@node2 * rwa\n' >>/var/zt/cfg/ztdiz.acls &&
    /usr/lib/zt-test/dizsvcreq refresh >/dev/null" || fail "console: node 1's access list"
  # The manage request's key of node1 goes first: the enrolment stores it again.
  zt-node 2 "$client" remove node1 >/dev/null 2>&1 || true
  sets=$(node_calls setACL)
  zt-node 2 sh -c "echo 'VskHostName=node1;VskIPAddr=$ip1;DIZKey=$key;DIZKeyLength=8;' >/run/slots/H0"
  out=$(on2 refresh QOR.ManagementServer)
  grep -qx 'error=0' <<<"$out" || fail "console: the refresh: $out"
  out=$(dkt)
  grep -qx 'attr=Hostname:8:node1' <<<"$out" || fail "console: no DKT resource for node1: $out"
  grep -qx 'attr=LocalHostname:8:node2' <<<"$out" || fail "console: its LocalHostname: $out"
  [ "$(node_calls setACL)" = $((sets + 1)) ] || fail "console: $(($(node_calls setACL) - sets)) setACL calls"
  out=$(zt-node 1 grep '^setACL ' /run/nodeauth.calls | tail -1)
  for want in host=node2 "key=${token2#* }" signature=ok; do
    grep -qw -- "$want" <<<"$out" || fail "console: the setACL call lacks $want: $out"
  done
  echo "t=$SECONDS s: slot H0 on node 2 enrolled it with node1: one setACL, its signature verified" >&2
  zt-node 1 cat /var/zt/cfg/zt_has.pkf >"$work/pk1"
  zt-node 2 cat /var/zt/cfg/zt_has.thl >"$work/thl2"
  out=$(thl_host node1 "$work/thl2" "$work/pk1")
  [ "$out" = "$(printf 'node1\nkey-matches')" ] || fail "console: node1's key on node 2: $out"
  for s in QOR.ManagementServer DEFAULT; do
    out=$(stanza "$s")
    grep -qP '^\s*root@node1\s+\* rw ' <<<"$out" && grep -qP '^\s*node1\s+\* r ' <<<"$out" ||
      fail "console: stanza $s lacks node1's entries: $out"
  done
  out=$(zt-node 1 "$dizcall" query QOR.ManagedNode 'Hostname=="node2"' Hostname,LParID 2>&1 || true)
  grep -qx 'attr=Hostname:8:node2' <<<"$out" && grep -qx 'attr=LParID:8:000' <<<"$out" ||
    fail "console: node 1's managed node: $out"
  echo "t=$SECONDS s: node1's key and entries on node 2, node 1 holds the managed node node2 (LParID 000)" >&2

  # The same slot text again: no session with the console.
  queries=$(node_calls 'query QOR.ManagedNode')
  on2 refresh QOR.ManagementServer >/dev/null
  [ "$(node_calls setACL)" = $((sets + 1)) ] && [ "$(node_calls 'query QOR.ManagedNode')" = "$queries" ] ||
    fail "console: the same record reached the console again"
  trace2 | grep -qF 'No change in RTAS string for management server [node1], type [DKT]' ||
    fail "console: no \"No change\" trace"
  echo "t=$SECONDS s: the same slot text again opened no session" >&2

  # The emptied slot withdraws the enrolment.
  h=$(node_calls clearACL)
  zt-node 2 rm -f /run/slots/H0
  on2 refresh QOR.ManagementServer >/dev/null
  [ -z "$(dkt | grep attr= || true)" ] || fail "console: the DKT resource stays: $(dkt)"
  [ "$(node_calls clearACL)" = $((h + 1)) ] || fail "console: $(($(node_calls clearACL) - h)) clearACL calls"
  out=$(zt-node 1 "$dizcall" query QOR.ManagedNode 'Hostname=="node2"' Hostname 2>&1 || true)
  ! grep -q '^attr=' <<<"$out" || fail "console: node 1 keeps the managed node: $out"
  zt-node 2 cat /var/zt/cfg/zt_has.thl >"$work/thl2"
  ! python3 "$thl_names" "$work/thl2" "$work/pk1" | grep -qx node1 || fail "console: node1's key stays on node 2"
  [ "$(zt-node 2 sh -c "cat /var/zt/IW/log/mc/QOR.MgmtClientRM/trace*" | grep -aci "$key" || true)" = 0 ] ||
    fail "console: the key's text in node 2's agent trace"
  echo "t=$SECONDS s: the emptied slot withdrew it (one clearACL); no key text in node 2's trace" >&2
}

console1() {
  local key=0123456789abcdef out asks
  node_calls() { zt-node 1 sh -c "grep -c '^$1' /run/nodeauth.calls 2>/dev/null || true"; }
  dkt() { on2 query QOR.ManagementServer 'ManagerType=="DKT"' Hostname,LocalHostname; }
  entries() {
    for s in QOR.ManagementServer DEFAULT; do
      stanza "$s" | grep -qP '^\s*root@node1\s+\* rw ' || return 1
    done
  }
  zt-node 1 sh -c "echo $key >/run/nodeauth.key && rm -f /run/nodeauth.ctl" || fail "console1: node 1's key"
  zt-node 2 "$client" remove node1 >/dev/null 2>&1 || true
  asks=$(node_calls RequestNodeManagement)
  for text in "VskHostName=node1;VskIPAddr=$ip1;DIZKey=$key;DIZKeyLength=8;" \
    "other=1;VskHostName=node1;VskIPAddr=$ip1;DIZKey=$key;DIZKeyLength=8;"; do
    zt-node 2 sh -c "echo '$text' >/run/slots/H0"
    on2 refresh QOR.ManagementServer >/dev/null
    grep -qx 'attr=Hostname:8:node1' <<<"$(dkt)" || fail "console1: no DKT resource for node1: $(dkt)"
    asks=$((asks + 1))
    [ "$(node_calls RequestNodeManagement)" = "$asks" ] ||
      fail "console1: $(node_calls RequestNodeManagement) manage requests, $asks wanted"
    out=$(zt-node 1 grep '^RequestNodeManagement ' /run/nodeauth.calls | tail -1)
    for want in version=512 host=node2 signature=ok; do
      grep -qw -- "$want" <<<"$out" || fail "console1: the manage request lacks $want: $out"
    done
    entries || fail "console1: node1's entries missing on node 2"
  done
  [ "$(node_calls setACL)" = 0 ] || fail "console1: a setACL was sent"
  zt-node 1 cat /var/zt/cfg/zt_has.pkf >"$work/pk1"
  zt-node 2 cat /var/zt/cfg/zt_has.thl >"$work/thl2"
  out=$(thl_host node1 "$work/thl2" "$work/pk1")
  [ "$out" = "$(printf 'node1\nkey-matches')" ] || fail "console1: node1's key on node 2: $out"
  echo "t=$SECONDS s: slot H0 enrolled node 2 with node1 by signed manage requests (twice), no setACL" >&2

  # Emptied: the resource and the entries go, the console is not asked.
  zt-node 2 rm -f /run/slots/H0
  on2 refresh QOR.ManagementServer >/dev/null
  [ -z "$(dkt | grep attr= || true)" ] || fail "console1: the DKT resource stays: $(dkt)"
  ! entries || fail "console1: node1's entries stay on node 2"
  [ "$(node_calls clearACL)" = 0 ] || fail "console1: a clearACL was sent"
  echo "t=$SECONDS s: the emptied slot removed the resource and its entries, no clearACL" >&2

  # An answer signed with another key: refused, nothing stored.
  zt-node 2 "$client" remove node1 >/dev/null 2>&1 || true
  zt-node 1 sh -c "echo otherkey >/run/nodeauth.ctl"
  zt-node 2 sh -c "echo 'VskHostName=node1;VskIPAddr=$ip1;DIZKey=$key;DIZKeyLength=8;' >/run/slots/H0"
  on2 refresh QOR.ManagementServer >/dev/null
  [ "$(node_calls RequestNodeManagement)" = $((asks + 1)) ] || fail "console1: the refused request was not sent"
  [ -z "$(dkt | grep attr= || true)" ] || fail "console1: a DKT resource under another key: $(dkt)"
  ! entries || fail "console1: entries under another key"
  zt-node 2 cat /var/zt/cfg/zt_has.thl >"$work/thl2"
  ! python3 "$thl_names" "$work/thl2" "$work/pk1" | grep -qx node1 || fail "console1: node1's key stored under another key"
  zt-node 1 rm -f /run/nodeauth.ctl
  zt-node 2 rm -f /run/slots/H0
  echo "t=$SECONDS s: an answer under another key was refused, nothing stored" >&2
}

for section in $sections; do
  case $section in
  manage | domain | unmanage | console | console1) "$section" ;;
  *) fail "unknown section $section" ;;
  esac
done
echo "agent_cluster: $sections passed in $SECONDS s" >&2
