#!/usr/bin/env bash
# Versioned updates across the peers of a domain of three nodes (testhost/zt-cluster
# --nodes 3), re-run through tools/run --cluster with group services on every node
# (TPSV_WITH_GRSV=1). Each node K gets the identity K (node id 0x...0K) in the peer domain
# "vupeers" (its files in /var/zt/vupeers), the peer-domain table of nodes 1 to 3 and the
# DIZ daemon in the peer-domain mode (as resmond_peer.sh sets them), a class database with the test manager VuPeer's
# classes, and VuPeer (vupeer_rm), whose Test.Vu resources go through one RMVerUpdGbl per
# node (group "vupeer_testvu", quorum 2) and whose QOR.PeerNode serves the node table.
# Sections (one ctest runs update, reject, join and scope in order):
#  update   a define of Test.Vu on node 1 appears on all three nodes: their dumps and
#           versions equal, the version moved; an undefine on node 2 goes everywhere; a
#           message of type 7 and 5000 bytes (three chunks) reaches applyMessage and
#           commitMessage once on each node with the same sum; a broadcast of type 8 and
#           100 bytes reaches commitMessage only
#  reject   with its applies failing on node 3, a define on node 1 leaves the row on no
#           node and no version moved; node 1's answer is 0x18027 (98343) listing node
#           3's error under "Node    3:"
#  join     node 3's manager stopped, two defines on node 1; started again, node 3 joins
#           and receives them in an updates message (its dump and version equal the
#           others'); stopped and started with no change, it votes approve in the join's
#           first phase and no updates chunk is sent by any node (their traces)
#  scope    node 1's event response daemon watches QOR.Host's NumUsers > 0 in the peer
#           domain (a condition of ManagementScope 2 in an active association): no node
#           has a user record, then node 3 gets one (utmpdump -r) and the response runs
#           on node 1 with RIRU_NODE_NAME=node3, no run naming another node; each node
#           writes an AUDL record (auditrec) and ZT_MANAGEMENT_SCOPE=PeerDomain logquery
#           -a on node 1 lists the three, each under its node's name
# Order and contents only: the times are printed, no bound is asserted.
#   rmpeer_cluster.sh [SECTION...]   under testhost/zt-cluster --nodes 3 (default: update
#                                    reject join scope; ctest rmpeer_cluster)
#   rmpeer_cluster.sh --full         the soak: ROUNDS (default 5) rounds of a manager
#                                    stopped and started again, a 1 MB message, 20 defines
#                                    and undefines from all three nodes, then every node
#                                    alike
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
repo=$(cd "$here/../../.." && pwd -P)
. "$repo/qts/pam/tests/tpsv_cluster_lib.sh"

sections=${*:-update reject join scope}
for section in $sections; do
  case $section in
  update | reject | join | scope | --full) ;;
  *) echo "usage: rmpeer_cluster.sh [update|reject|join|scope...|--full] (under testhost/zt-cluster --nodes 3)" >&2
     exit 2 ;;
  esac
done
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "rmpeer_cluster.sh: run it under testhost/zt-cluster" >&2; exit 2; }
  export TPSV_WITH_GRSV=1
  # shellcheck disable=SC2086 # the sections are words
  exec "$repo/tools/run" --cluster plain "$0" $sections
fi
[ "$ZT_NODES" = "1 2 3" ] || fail "rmpeer_cluster.sh needs zt-cluster --nodes 3"

dizcdb=/usr/lib/zt-test/dizcdb vn=/usr/lib/zt-test/vupeer_node dizcall=/usr/lib/zt-test/dizcall
domain=vupeers
cfg=/var/zt/$domain/cfg
gs_env="QGSD_SUPP_SOCK=/var/ha/soc/grsvdsocket GR_SV_SUBSYS=grsv"
resmond_env="RESMOND_FORCE_CLUSTER_MODE=QV $gs_env"
trace=/var/zt/IW/log/mc/VuPeer/trace
work=$(mktemp -d)
trap 'rc=$?; set +e; if [ "$rc" -ne 0 ]; then for k in $ZT_NODES; do echo "--- node $k"; \
  zt-node "$k" svcls -a 2>&1 | grep -E "VuPeer|ztdiz|QOR"; zt-node "$k" cat /run/vupeer.log /run/vupeer.err 2>&1 | tail -20; \
  zt-node "$k" sh -c "traceview $trace 2>/dev/null | grep -E \"_RMF|_VUP\" | tail -25"; \
  zt-node "$k" sh -c "tail -5 /var/zt/$domain/log/mc/default"; done >&2; fi; rm -rf "$work"' EXIT

zt-wait --grsv --timeout 60 >/dev/null || fail "grsv's domain of the three nodes did not form"
echo "t=$SECONDS s: tpsv's group and grsv's domain of nodes 1 to 3" >&2

# ---- the nodes ----------------------------------------------------------------------

id_of() { printf '%016x' "$1"; }
table='{"type": 4, "seq": 1, "entries": ['
peer_acl="" nodes=""
for k in $ZT_NODES; do
  table+="{\"node_id\": \"0x$(id_of "$k")\", \"node_number\": $k, \"names\": [\"node$k\"], \"seq\": 1}"
  [ "$k" = 3 ] || table+=", "
  peer_acl+=" root@0x$(id_of "$k") * rwa\\n"
  nodes+=" $k:$(id_of "$k")"
done
table+=']}'
for k in $ZT_NODES; do
  zt-node "$k" sh -c "mkdir -p /var/zt/cfg $cfg /var/zt/$domain/registry && echo $domain >/var/zt/cfg/current_cluster &&
    echo '$k node$k node$k $domain $domain' >$cfg/nodedef.cfg &&
    printf '%016x\n' $k >/etc/zt_node_id && cp /etc/zt_node_id /var/zt/cfg/zt_node_id" || fail "node $k: identity"
  echo "$table" | zt-node "$k" "$dizcdb" mktable - "$cfg/ztdiz.srcntbl" || fail "node $k: peer-domain table"
  zt-node "$k" sh -c "printf 'DEFAULT\\n root@LOCALHOST * rwa\\n$peer_acl' >/var/zt/cfg/ztdiz.acls &&
    chmod 0644 /var/zt/cfg/ztdiz.acls" || fail "node $k: access list"
  # shellcheck disable=SC2086 # the node list and the settings are words
  zt-node "$k" sh -c "$vn cdb && $vn define $gs_env && $vn nodes $nodes" || fail "node $k: VuPeer's class database"
  zt-node "$k" env RESMOND_ENV="$resmond_env" "$repo/tools/run" --resmond || fail "node $k: tools/run --resmond"
done
echo "t=$SECONDS s: the DIZ daemons of the peer domain" >&2

ctl() { zt-node "$1" "$vn" ctl "${@:2}" 2>&1; }
ready() { [[ "$(ctl "$1" version)" == 0x* ]]; }
# A start right after a stop may find the master still ending the last run: tried again.
start_manager() {
  wait_for 30 up "$1" || fail "node $1: VuPeer not started: $(zt-node "$1" svcup -s VuPeer 2>&1)"
}
up() { zt-node "$1" svcup -s VuPeer >/dev/null 2>&1; }
stop_manager() {
  zt-node "$1" svcdown -s VuPeer >/dev/null || fail "node $1: VuPeer not stopped"
  wait_for 30 gone "$1" || fail "node $1: VuPeer still runs"
}
gone() { zt-node "$1" svcls -s VuPeer 2>/dev/null | grep -q ' inoperative'; }
members_of() { ctl "$1" members | sed -n 's/^count \([0-9]*\) .*/\1/p'; }
has_members() { [ "$(members_of "$1")" = "$2" ]; }
dump() { ctl "$1" dump; }
version() { ctl "$1" version; }
# alike: every node's dump and version equal node 1's.
alike() {
  local d v k
  d=$(dump 1) v=$(version 1)
  for k in 2 3; do
    [ "$(dump "$k")" = "$d" ] && [ "$(version "$k")" = "$v" ] || return 1
  done
}
define() { # K NAME VALUE: the handle
  local out
  out=$(zt-node "$1" "$dizcall" define Test.Vu "Name=str:$2" "Value=i32:$3" 2>&1) ||
    fail "define $2 on node $1: $out"
  sed -n 's/^handle=//p' <<<"$out" | head -1
}
logged() { zt-node "$1" cat /run/vupeer.log 2>/dev/null | grep -c -- "$2" || true; }
# logged_at K LINE OP N: node K's log holds LINE OP N times (test's -eq, -ge), counted
# again on each try of a wait_for.
logged_at() { test "$(logged "$1" "$2")" "$3" "$4"; }
traced() { zt-node "$1" sh -c "traceview $trace 2>/dev/null" | grep -c -- "$2" || true; }

for k in $ZT_NODES; do start_manager "$k"; done
for k in $ZT_NODES; do
  wait_for 60 ready "$k" || fail "node $k: VuPeer not ready: $(ctl "$k" version)"
done
for k in $ZT_NODES; do
  wait_for 30 has_members "$k" 3 || fail "node $k: $(ctl "$k" members)"
done
echo "t=$SECONDS s: VuPeer on the three nodes, one group of three members" >&2

# The node table from the QOR.PeerNode resources, through the DIZ daemon: known and
# unknown numbers and identifiers, and the shared session.
for row in "node-number 0x$(id_of 2)=2" "node-number 0x$(id_of 9)=-1" "node-id 3=0x$(id_of 3)" \
           "node-id 9=0x0000000000000000" "node-id -1=0x0000000000000000" "sessions=one session"; do
  [ "$(ctl 1 "${row%%=*}")" = "${row#*=}" ] || fail "node 1: ${row%%=*}: $(ctl 1 "${row%%=*}") (not ${row#*=})"
done
echo "t=$SECONDS s: node 1's node table and DIZ session" >&2

# ---- sections -----------------------------------------------------------------------

# The FNV-1a sum vupeer_rm logs of a text.
sum_of() { printf %s "$1" | python3 -c 'import sys
h = 2166136261
for b in sys.stdin.buffer.read():
    h = ((h ^ b) * 16777619) & 0xFFFFFFFF
print("0x%08x" % h)'; }

update() {
  local before k h text sum answer
  before=$(version 1)
  define 1 alpha 7 >/dev/null
  h=$(define 1 beta 8)
  [ -n "$h" ] || fail "update: no handle for beta"
  wait_for 30 alike || fail "update: the nodes differ: $(for k in $ZT_NODES; do echo "node $k: $(version "$k")"; dump "$k"; done)"
  [ "$(version 1)" != "$before" ] || fail "update: the version did not move from $before"
  dump 1 | grep -q '^alpha 7 ' && dump 1 | grep -q '^beta 8 ' || fail "update: rows: $(dump 1)"
  echo "t=$SECONDS s: two defines on node 1 on every node, version $before -> $(version 1)" >&2
  answer=$(zt-node 2 "$dizcall" undefine "$h" 2>&1) || fail "update: undefine on node 2: $answer"
  wait_for 30 alike || fail "update: the nodes differ after the undefine"
  [ "$(dump 3 | grep -c '^beta ')" = 0 ] || fail "update: beta stays: $(dump 3)"
  echo "t=$SECONDS s: an undefine on node 2 on every node" >&2

  text=$(python3 -c 'print("".join(chr(97 + (i * 7) % 26) for i in range(5000)))')
  sum=$(sum_of "$text")
  answer=$(ctl 1 "send 7 $text")
  [ "$answer" = approved ] || fail "update: send 7: $answer"
  for k in $ZT_NODES; do
    wait_for 20 logged_at "$k" "^commitMessage type 7 node 1 length 5000 sum $sum\$" -eq 1 ||
      fail "update: node $k's commits of message 7: $(zt-node "$k" cat /run/vupeer.log)"
    [ "$(logged "$k" "^applyMessage type 7 node 1 length 5000 sum $sum\$")" = 1 ] ||
      fail "update: node $k's applies of message 7: $(zt-node "$k" cat /run/vupeer.log)"
  done
  [ "$(traced 1 'vote continue with a chunk of type 7: offset 2020 length 2048 of 5000')" = 1 ] &&
    [ "$(traced 1 'vote continue with a chunk of type 7: offset 4040 length 988 of 5000')" = 1 ] ||
    fail "update: node 1 did not send the chunks 2 and 3 of message 7"
  echo "t=$SECONDS s: a 5000-byte message of type 7: applied and committed once on each node" >&2

  text=$(python3 -c 'print("b" * 100)')
  answer=$(ctl 2 "bcast 8 $text")
  [ "$answer" = approved ] || fail "update: bcast 8: $answer"
  for k in $ZT_NODES; do
    wait_for 20 logged_at "$k" "^commitMessage type 8 node 2 length 100 sum $(sum_of "$text")\$" -eq 1 ||
      fail "update: node $k's commits of broadcast 8"
    [ "$(logged "$k" '^applyMessage type 8 ')" = 0 ] || fail "update: node $k applied broadcast 8"
  done
  echo "t=$SECONDS s: a 100-byte broadcast of type 8 from node 2: committed only, on each node" >&2
}

reject() {
  local before out k
  before=$(version 1)
  [ "$(ctl 3 fail-apply)" = ok ] || fail "reject: fail-apply on node 3"
  out=$(zt-node 1 "$dizcall" define Test.Vu Name=str:gamma Value=i32:3 2>&1) && fail "reject: the define succeeded: $out"
  grep -qx 'error=98343' <<<"$out" || fail "reject: not 0x18027: $out"
  grep -q '^message=Node    3: 2645-000 ' <<<"$out" || fail "reject: node 3's error is not listed: $out"
  for k in $ZT_NODES; do
    [ "$(dump "$k" | grep -c '^gamma ')" = 0 ] || fail "reject: node $k holds gamma: $(dump "$k")"
    [ "$(version "$k")" = "$before" ] || fail "reject: node $k's version moved to $(version "$k")"
  done
  [ "$(ctl 3 fail-apply off)" = ok ] || fail "reject: fail-apply off on node 3"
  echo "t=$SECONDS s: a define refused by node 3: on no node, 0x18027 naming node 3" >&2
}

join() {
  local k before1 before2 after
  stop_manager 3
  for k in 1 2; do wait_for 30 has_members "$k" 2 || fail "join: node $k: $(ctl "$k" members)"; done
  define 1 delta 4 >/dev/null
  define 1 epsilon 5 >/dev/null
  [ "$(dump 2 | grep -c -e '^delta 4 ' -e '^epsilon 5 ')" = 2 ] || fail "join: node 2: $(dump 2)"
  before1=$(traced 1 'with a chunk of type 1:') before2=$(traced 2 'with a chunk of type 1:')
  start_manager 3
  wait_for 60 ready 3 || fail "join: node 3's manager not ready again"
  wait_for 30 alike || fail "join: node 3 differs: $(dump 3) $(version 3) against $(dump 1) $(version 1)"
  after=$(( $(traced 1 'with a chunk of type 1:') + $(traced 2 'with a chunk of type 1:') ))
  [ "$after" -gt $((before1 + before2)) ] || fail "join: no updates chunk was sent to node 3"
  echo "t=$SECONDS s: node 3 started again joins and receives the two defines" >&2

  stop_manager 3
  before1=$(traced 1 'with a chunk of type 1:') before2=$(traced 2 'with a chunk of type 1:')
  start_manager 3
  wait_for 60 ready 3 || fail "join: node 3's manager not ready the third time"
  wait_for 30 alike || fail "join: node 3 differs after the third start"
  # Node 3's last join: its first phase voted approve, and nobody sent an updates chunk.
  zt-node 3 sh -c "traceview $trace 2>/dev/null" | grep -E 'join phase|vote|joining' |
    awk '/joining/ { n = NR } { line[NR] = $0 } END { for (i = n; i <= NR; ++i) print line[i] }' >"$work/last_join"
  grep -A1 'join phase 1, state 0' "$work/last_join" | grep -q 'vote approve$' ||
    fail "join: node 3 did not approve in the first phase: $(cat "$work/last_join")"
  ! grep -q 'with a chunk of type 1:' "$work/last_join" || fail "join: node 3 sent updates: $(cat "$work/last_join")"
  [ "$(traced 1 'with a chunk of type 1:')" = "$before1" ] && [ "$(traced 2 'with a chunk of type 1:')" = "$before2" ] ||
    fail "join: an updates chunk was sent for a joiner at the group's version"
  echo "t=$SECONDS s: node 3 at the group's version joins in one phase, no updates sent" >&2
}

scope() {
  local k out c r n
  local er=/var/zt/scope.out
  # Nobody logged in anywhere, the response's runs kept on node 1.
  for k in $ZT_NODES; do
    zt-node "$k" sh -c "rm -f /var/run/utmp && rm -rf $er && mkdir -p $er" || fail "scope: node $k's utmp"
  done
  for k in $ZT_NODES; do
    out=$(zt-node 1 "$dizcall" --scope sr query-d QOR.Host "NodeNameList |< {\"node$k\"}" NumUsers 2>&1) || true
    grep -qx 'attr=NumUsers:3:0' <<<"$out" || fail "scope: node $k's NumUsers before: $out"
  done
  out=$(zt-node 1 "$dizcall" define QOR.EventResponse Name=str:users \
    "Actions=sd[]:{str:a;u32[]:0;u32[]:0;u32[]:0;str:env > $er/run.\$\$;u32:1;u32:0;i32:0;u32:0;str[]:;i32:0}" 2>&1) || true
  r=$(sed -n 's/^handle=//p' <<<"$out" | head -1)
  [ -n "$r" ] || fail "scope: the response: $out"
  out=$(zt-node 1 "$dizcall" define QOR.Condition Name=str:users ResourceClass=str:QOR.Host \
    "EventExpression=str:NumUsers > 0" ManagementScope=i32:2 2>&1) || true
  c=$(sed -n 's/^handle=//p' <<<"$out" | head -1)
  [ -n "$c" ] || fail "scope: the condition: $out"
  out=$(zt-node 1 "$dizcall" define QOR.Association "ConditionHandle=h:$c" "EventResponseHandle=h:$r" ActiveFlag=u32:1 2>&1) || true
  grep -qx 'error=0' <<<"$out" || fail "scope: the association: $out"
  echo "t=$SECONDS s: node 1 watches NumUsers > 0 of the peer domain's QOR.Host" >&2

  # A user on node 3, as a login writes it.
  n=$(date -u +%Y-%m-%dT%H:%M:%S,000000+00:00)
  zt-node 3 sh -c "printf '[7] [00042] [ts/1] [ann     ] [pts/1       ] [                    ] [0.0.0.0        ] [$n]\n' |
    utmpdump -r >/var/run/utmp 2>/dev/null" || fail "scope: node 3's user record"
  ran() { zt-node 1 sh -c "cat $er/run.* 2>/dev/null" | grep -q '^RIRU_ER_NAME=users$'; }
  wait_for 60 ran || fail "scope: no run of the response on node 1"
  out=$(zt-node 1 sh -c "cat $er/run.*")
  for want in RIRU_COND_NAME=users RIRU_RSRC_CLASS_PNAME=QOR.Host RIRU_ATTR_PNAME=NumUsers RIRU_VALUE=1 \
              RIRU_NODE_NAME=node3; do
    grep -qx "$want" <<<"$out" || fail "scope: the run lacks $want: $out"
  done
  [ "$(grep '^RIRU_NODE_NAME=' <<<"$out" | sort -u)" = RIRU_NODE_NAME=node3 ] ||
    fail "scope: a run for another node: $(grep '^RIRU_NODE_NAME=' <<<"$out" | sort | uniq -c)"
  for k in 2 3; do
    [ -z "$(zt-node "$k" sh -c "ls $er")" ] || fail "scope: the response ran on node $k"
  done
  echo "t=$SECONDS s: node 3's user: the response ran on node 1 with RIRU_NODE_NAME=node3" >&2

  # One AUDL record a node (its number in the text, its name only in the listing's
  # column), then the domain's records from node 1.
  # The audit log manager answers once the DIZ daemon has started it.
  for k in $ZT_NODES; do
    wait_for 30 zt-node "$k" sh -c 'logquery >/dev/null 2>&1' || fail "scope: node $k's audit log does not answer"
    out=$(zt-node "$k" auditrec -t4 '-M[%s] scope of the peer domain' -I999 -S1 -CQOR.AUDL.cat -n7 -sv1 \
      -lrmpeer -cSCOPE -frmpeer_cluster.sh "number $k" 2>&1) || fail "scope: auditrec on node $k: $out"
  done
  out=$(ZT_MANAGEMENT_SCOPE=PeerDomain zt-node 1 logquery -a 2>&1) || fail "scope: logquery -a: $out"
  head -1 <<<"$out" | grep -q 'Node Name' || fail "scope: no Node Name column: $out"
  for k in $ZT_NODES; do
    grep -F "[SCOPE] [number $k] scope of the peer domain" <<<"$out" | grep -w AUDL | grep -qw "node$k" ||
      fail "scope: node $k's AUDL record is not listed under node$k: $out"
  done
  echo "t=$SECONDS s: logquery -a of the peer domain on node 1: the AUDL records of node1, node2 and node3" >&2
}

full() {
  local rounds=${ROUNDS:-5} r k h text answer
  for r in $(seq 1 "$rounds"); do
    k=$(( (r % 3) + 1 ))
    stop_manager "$k"
    start_manager "$k"
    wait_for 60 ready "$k" || fail "full $r: node $k not ready"
    wait_for 30 has_members 1 3 || fail "full $r: $(ctl 1 members)"
    text=$(python3 -c "print(''.join(chr(65 + (i * $r) % 26) for i in range(1 << 20)))")
    answer=$(printf 'send 9 %s\n' "$text" | zt-node "$k" "$vn" ctl)
    [ "$answer" = approved ] || fail "full $r: 1 MB from node $k: $answer"
    for n in $ZT_NODES; do
      wait_for 60 logged_at "$n" "^commitMessage type 9 node $k length 1048576 sum $(sum_of "$text")\$" -ge 1 ||
        fail "full $r: node $n did not commit the 1 MB message"
    done
    for i in $(seq 1 20); do
      h=$(define $(( (i % 3) + 1 )) "soak$r-$i" "$i")
      if [ $((i % 2)) = 0 ]; then
        answer=$(zt-node $(( ((i + 1) % 3) + 1 )) "$dizcall" undefine "$h" 2>&1) || fail "full $r: undefine: $answer"
      fi
    done
    wait_for 60 alike || fail "full $r: the nodes differ"
    [ "$(dump 1 | grep -c "^soak$r-")" = 10 ] || fail "full $r: $(dump 1 | grep -c "^soak$r-") rows of round $r"
    echo "t=$SECONDS s: round $r: node $k restarted, 1 MB sent, 20 defines and 10 undefines alike everywhere" >&2
  done
}

if [ "$sections" = --full ]; then
  update
  full
else
  for section in $sections; do "$section"; done
fi
# The managers stopped, so that each leaves in order; under the sanitizers' build their
# reports are failures.
for k in $ZT_NODES; do stop_manager "$k"; done
for k in $ZT_NODES; do
  ! zt-node "$k" grep -q 'Sanitizer' /run/vupeer.err 2>/dev/null ||
    fail "node $k: VuPeer's sanitizer report: $(zt-node "$k" grep -A12 Sanitizer /run/vupeer.err | head -40)"
done
echo "t=$SECONDS s: done" >&2
