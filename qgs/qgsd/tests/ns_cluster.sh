#!/usr/bin/env bash
# The name server's domain state machine in the real grsvd, two sections (one ctest each):
#  form   under zt-cluster --nodes 4, the lowest node late: node 1 is held (nothing
#         starts there), node 4 runs tpsvd and gspeer ns in place of its grsvd. grsv
#         starts on nodes 2 and 3: node 2 ascends, node 3 grovels to it; gspeer grovels
#         with incarnation 5, is inserted with them (it acknowledges the phase 1 and
#         reads the commit): node 2 kBecomeNS, node 3 kCertain, domain 2.x. A grovel at
#         level 200, proclaims from node 4 naming domain 2.x or claiming size 4000 and a
#         lookup whose name lacks its NUL are dropped; the name server runs on. Then
#         node 1 starts as tools/run --cluster starts a node, and its grsv: it latches
#         node 2's proclaim and is inserted (kPendingInsert -> kInserting -> kCertain);
#         node 2 stays kBecomeNS, no daemon asserts, no mark file says died. Order and
#         contents only (side by side).
#  peer   the name server of a real grsvd against a peer playing the name server of
#         domain 1.3: node 1 runs tpsvd and gspeer ns in place of its grsvd; node 2's
#         grsvd is started from a shell (interactively, incarnation 5) so that its exit
#         status is seen; node 3 is held (nothing of the cluster starts there), and
#         gspeer ns sends from it as a node the membership does not report up. Steps:
#           nack     an insert phase 1 listing node 2 with incarnation 4 is NACKed with
#                    reason 0 (node 2 is not among its members)
#           insert   the same listing incarnation 5 is taken: kInserting; the commit: kCertain
#           drop     a proclaim of 40 bytes, a phase with byte 15 = 200 and the type word
#                    79 are dropped; the daemon runs on
#           down     a grovel from held node 3 is ignored and answered with nothing
#           domain   a delete naming node 2 from domain 7.1 is NACKed with reason 1
#           deleted  a delete from domain 1.3 ends the daemon: the log's last words, the
#                    mark file's "3 ", exit status 13 (the last step on node 2)
#         Order and contents only: no time bound is asserted (ctest ns_peer, side by side).
#  die    the same member of domain 1.3 (node 2 from a shell, node 1 gspeer ns, node 3
#         held), inserted as in peer, then the die-domain-die broadcast:
#           foreign  a die of domain 7.1 is NACKed with reason 1; the daemon runs on
#           die      its name server's die: "We are EXITING!", the die timer's end,
#                    the mark file's "3 ", exit status 12
#         Order and contents only (ctest ns_die, side by side).
#  attack a domain of the three nodes as tools/run starts it (grsv under the controller,
#         with restart), unsigned:
#           local    a non-root user of node 3 sends, from 127.0.0.1, node 1's proclaim of
#                    the domain (a higher number, which would end node 3's daemon): the
#                    library drops it as from no node and counts it; every grsvd runs on,
#                    the domain whole
#           remote   a non-root user of node 1 sends node 1's proclaim three times from
#                    her own socket (node 1's address, a port of hers) to node 3, then
#                    one of node 2 once: each dropped and counted, one line an address
#                    (lines wait a minute); every grsvd runs on, the domain whole
#           restart  node 3's grsvd killed (-9): the controller starts it again (one
#                    restart in its log, no core) and it rejoins: every node certain of
#                    one domain of the three
#           held     node 3's grsv stopped by its controller, a user of node 3 holds
#                    UDP 4893, the controller starts grsv: its log names the port and
#                    the holder, no assertion, no core; once she lets go, the same
#                    daemon binds it after its next pause and is back in the domain
#         Order and contents only (ctest ns_attack, side by side).
#  secure the same domain, signed (--secure): the switch forges node 1's proclaim to node 3
#         and its die of the domain numbered 1 to 400: refused as unsigned, every grsvd
#         runs on, the domain whole (ctest ns_secure, side by side).
#   ns_cluster.sh form       under testhost/zt-cluster --nodes 4
#   ns_cluster.sh peer|die|attack|secure   under testhost/zt-cluster --nodes 3
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
. "$here/../../../qts/pam/tests/tpsv_cluster_lib.sh"
. "$here/grsv_cluster_lib.sh"

section=${1:-form}
case $section in
form | peer | die | attack | secure) ;;
*) echo "usage: ns_cluster.sh [form|peer|die|attack|secure] (under testhost/zt-cluster --nodes 4 or 3)" >&2; exit 2 ;;
esac
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "ns_cluster.sh: run it under testhost/zt-cluster" >&2; exit 2; }
  export SVC_TRACE_FILE=/var/ha/log/svc.trace
  mode=plain
  case $section in
  form) export TPSV_WITH_GRSV=0 TPSV_HOLD_NODES=1 ;;
  peer | die) export TPSV_HOLD_NODES=3 ;;
  # every node's grsv as tools/run starts it, its library tracing what it refuses
  attack | secure) export TPSV_WITH_GRSV=1 GRSV_ENV=PRM_DBGLVL=2 ;;
  esac
  [ "$section" != secure ] || mode=secure
  exec "$here/../../../tools/run" --cluster "$mode" "$0" "$section"
fi
if [ "$section" = form ]; then
  [ "$ZT_NODES" = "1 2 3 4" ] || fail "form needs zt-cluster --nodes 4"
else
  [ "$ZT_NODES" = "1 2 3" ] || fail "$section needs zt-cluster --nodes 3"
fi

entering() { echo "Entering nsState NS::ENsState($1):$2"; }
# since K N: node K's grsvd log after its first N lines.
since() { grsv_log "$1" | tail -n +"$(($2 + 1))"; }
lines() { grsv_log "$1" | wc -l; }
# states_since K N: the states node K entered since line N, one line.
states_since() { since "$1" "$2" | sed -n 's/.*Entering nsState NS::ENsState([0-9]*):\(k[A-Za-z]*\).*/\1/p' | paste -sd' '; }
# (grep -c reads to the end: an early grep -q would break the pipe under pipefail.)
has_since() { [ "$(since "$1" "$2" | grep -cF -- "$3" || true)" -gt 0 ]; }
# states K: the states node K entered, one line.
states() { states_since "$1" 0; }
# marks K: the first two words of node K's mark file.
marks() { zt-node "$1" sh -c 'awk "{print \$1,\$2}" /var/ha/run/grsv/mark 2>/dev/null' || true; }

form() {
  export PYTHONDONTWRITEBYTECODE=1
  work=$(mktemp -d)
  trap 'rc=$?; set +e; [ "$rc" -eq 0 ] || { show_nodes; for k in 1 2 3; do echo "--- grsv $k"; grsv_log "$k" | grep -E "nsState|Grovel|Proclaim|proclaim|Dropping|Insert|UP:|DOWN:|Failed" | tail -40; done; for f in "$work"/*; do echo "--- $f"; tail -40 "$f"; done; } >&2; rm -rf "$work"' EXIT
  ZT_NODES="2 3 4" end_startup_deaths "2 3 4"
  ZT_NODES="2 3 4" wait_group 3 60 || fail "no stable group of nodes 2 to 4"
  start_grsv "2 3"
  grsv_wait 60 2 "$(entering 2 kAscend)" || fail "node 2 did not ascend"
  grsv_wait 60 3 "Grovelling to node 2 " || fail "node 3 does not grovel to node 2"
  echo "t=$SECONDS s: node 2 ascends, node 3 grovels to it, node 1 held" >&2

  # gspeer as node 4's daemon: grovels (incarnation 5), answers the phase 1, reads the
  # commit, then sends what the name server must drop; it stays to answer node 1's insert.
  zt-node 4 "$PEER" ns --me 4 --node 2 --peer 10.250.0.2 --domain 65535.65535 --timeout 60 \
    grovel 5 wait kInsertCommit sleep 2 \
    send kGrovel inc=5 level=200 send kProclaim domain=2.1 size=1 \
    send kProclaim domain=4.5 head=2.1 size=4000 \
    send kLookup name=gx len=22 \
    sleep 100 >"$work/peer4" 2>&1 &
  grsv_wait 60 2 "$(entering 7 kBecomeNS)" || fail "node 2 did not become the name server: $(states 2)"
  grsv_wait 30 3 "$(entering 6 kCertain)" || fail "node 3 is not certain: $(states 3)"
  grsv_log 2 | grep "About to start NS Insert protocol for InsertionList:" | grep -q " 4\.5\( \|$\)" ||
    fail "node 4 (incarnation 5) was not inserted: $(grsv_log 2 | grep "About to start NS Insert" | head -3)"
  wait_for 60 grep -q "MGLayer::kInsertCommit" "$work/peer4" || fail "gspeer read no commit"
  grep -q "MGLayer::kInsertBcastP1" "$work/peer4" || fail "gspeer got no phase 1"
  ns2=$(zt-node 2 gsnameserv -s grsv)
  grep -qF "domainId=2." <<<"$ns2" && grep -qF "NS state=kBecomeNS," <<<"$ns2" ||
    fail "node 2's gsnameserv: $(head -4 <<<"$ns2")"
  echo "t=$SECONDS s: domain 2.x formed: node 2 kBecomeNS, node 3 kCertain, gspeer inserted as 4.5" >&2

  # The level of 200 is refused by the broadcast layer (NACK 8) or by the name server's checks.
  level200() { grsv_has 2 "Dropping a message of code level 200" || grep -q "NACK reason=8 " "$work/peer4"; }
  wait_for 60 level200 || fail "the grovel at level 200 was not dropped"
  grsv_wait 60 2 "Dropping a proclaim from node 4 naming domain 2.1 of size 1" ||
    fail "the proclaim naming domain 2.1 was not dropped"
  grsv_wait 60 2 "Dropping a proclaim from node 4 naming domain 4.5 of size 4000" ||
    fail "the proclaim of size 4000 was not dropped"
  # A lookup of "gx" cut before its NUL (the name at 20, 22 bytes)
  grsv_wait 60 2 "of 22 bytes from node 4" || fail "the lookup without its NUL was not dropped"
  echo "t=$SECONDS s: a grovel at level 200, the proclaims and the lookup without NUL from node 4 dropped" >&2

  zt-node 1 "$GRSV_REPO/tools/run" --node 1 4 >"$work/node1" 2>&1 || fail "node 1 did not start"
  ZT_NODES=1 end_startup_deaths 1
  start_grsv 1
  grsv_wait 60 1 "$(entering 3 kPendingInsert)" || fail "node 1 latched nothing: $(states 1)"
  grsv_wait 60 1 "$(entering 6 kCertain)" || fail "node 1 was not inserted: $(states 1)"
  grsv_has 1 "Proclaim  FFDCID=" || fail "node 1 saw no proclaim"
  ns1=$(zt-node 1 gsnameserv -s grsv)
  grep -qF "domainId=2." <<<"$ns1" && grep -qF "NS state=kCertain," <<<"$ns1" ||
    fail "node 1's gsnameserv: $(head -4 <<<"$ns1")"
  echo "t=$SECONDS s: node 1 latched node 2's proclaim and is certain: $(states 1)" >&2
  [ "$(states 2 | awk '{print $NF}')" = kBecomeNS ] || fail "node 2 went: $(states 2)"
  [ "$(grsv_count 2 "$(entering 7 kBecomeNS)")" = 1 ] || fail "node 2 became the name server twice"
  for k in 1 2 3; do
    no_assert_logged "$k" || fail "node $k: a failed assertion"
    case "$(marks "$k")" in 3\ *) fail "node $k: a died mark: $(marks "$k")" ;; esac
  done
}

# The peer section's helpers: node 2's daemon, its log and gspeer ns.
PEER=/usr/lib/zt-test/gspeer
RUN=/var/zt-test/ns_peer

has() { grep -q -- "$2" "$1"; }
log2() { zt-node 2 cat "$RUN/log" 2>/dev/null || true; }
log_has() { log2 | grep -qF -- "$1"; }
log_wait() { wait_for "$1" log_has "$2"; }
alive() { zt-node 2 sh -c "kill -0 \$(cat $RUN/pid) 2>/dev/null"; }
# ns OUT ARGS...: gspeer ns as name server 1 of domain 1.3 toward node 2, in the foreground.
ns() {
  local out=$1
  shift
  zt-node 1 "$PEER" ns --me 1 --node 2 --peer 10.250.0.2 --domain 1.3 "$@" >>"$out" 2>&1 ||
    fail "gspeer ns: $(tail -3 "$out")"
}
# The NACK reasons in a peer's output, one line.
nacks() { sed -n 's/^ns t=.* NACK reason=\([0-9]*\) .*/\1/p' "$1" | paste -sd' '; }

# Node 2's daemon from a shell (its exit status into $RUN/status when it ends), grovelling
# to node 1; the outputs under $work, shown when the section fails.
start_member() {
  export PYTHONDONTWRITEBYTECODE=1
  work=$(mktemp -d)
  trap 'rc=$?; [ "$rc" -eq 0 ] || { log2 >"$work/zlog2"; for f in "$work"/*; do echo "--- $f"; tail -${NS_PEER_TAIL:-40} "$f"; done >&2; }; rm -rf "$work"' EXIT
  ZT_NODES="1 2" end_startup_deaths "1 2"
  ZT_NODES="1 2" wait_group 2 60 || fail "no stable group of nodes 1 and 2"
  echo "t=$SECONDS s: nodes 1 and 2 in one group, node 3 held" >&2

  # node 2's daemon from a shell: its exit status into $RUN/status when it ends
  zt-node 2 sh -c "mkdir -p $RUN && cd $RUN && rm -f log mark status &&
    (env QGSD_INTERACTIVE=1 QGSD_NODE_NUMBER=2 QGSD_INCARNATION_NUMBER=5 HA_DOMAIN_TYPE=CLUSTER QGSD_PRM_SOCK=grsv \
       QGSD_LOGFILE=$RUN/log QGSD_MARKFILE=$RUN/mark QGSD_RUN_DIR=$RUN /usr/sbin/kestiv/bin/grsvd grsv \
       >$RUN/out 2>&1 </dev/null & echo \$! >$RUN/pid; wait \$!; echo \$? >$RUN/status) >/dev/null 2>&1 &"
  log_wait 60 "NS::ENsState(1):kGrovel" || fail "node 2 never grovels: $(log2 | tail -5)"
  echo "node 2 grovels to node 1 (t=$SECONDS s)" >&2
}

# The phase listing node 2 with incarnation 5 (kInserting), then the commit (kCertain).
insert_member() {
  ns "$work/insert" bcast kInsertBcastP1 old=1 new=2 inc=5 seq=2 sleep 2
  log_wait 60 "NS::ENsState(4):kInserting" || fail "no kInserting: $(log2 | tail -5)"
  [ -z "$(nacks "$work/insert")" ] || fail "incarnation 5 was NACKed"
  ns "$work/insert" bcast kInsertCommit seq=3 sleep 1
  log_wait 60 "NS::ENsState(6):kCertain" || fail "no kCertain after the commit: $(log2 | tail -5)"
  echo "insert: kInserting, then kCertain on the commit (t=$SECONDS s)" >&2
}

peer() {
  start_member

  # nack: the phase lists another incarnation of node 2, which is no member
  ns "$work/nack" bcast kInsertBcastP1 old=1 new=2 inc=4 wait NACK
  [ "$(nacks "$work/nack")" = 0 ] || fail "incarnation 4: NACKs '$(nacks "$work/nack")', not 0"
  has "$work/nack" '^ns t=.* NACK reason=0 refused=010003000000ffff[0-9a-f]\{8\}8202$' ||
    fail "the NACK does not hold the phase's 14 head bytes"
  log_has "Unwanted Insert Phase 1 Message from 1" || fail "the unwanted phase is not traced"
  echo "nack: incarnation 4 NACKed with reason 0 (t=$SECONDS s)" >&2

  # insert: incarnation 5, then the commit
  insert_member

  # drop: the name server drops the short proclaim and word 79 (counted); the broadcast
  # layer refuses the phase of level 200 before it (kPBImBacklevel at most); the daemon runs on
  drops0=$(log2 | grep -c "Dropping a \|Invalid ENsMsgType enum" || true)
  phases0=$(log2 | grep -c "Got an insertP1 from node" || true)
  ns "$work/drop" send kProclaim len=40 bcast kInsertBcastP1 old=1 new=3 inc=1 level=200 seq=4 send 5 word=79 sleep 2
  bad=$(log2 | grep -c "Dropping a \|Invalid ENsMsgType enum" || true)
  [ $((bad - drops0)) -ge 2 ] || fail "a short proclaim and word 79: $((bad - drops0)) dropped"
  log_has "Invalid ENsMsgType enum 79" || fail "word 79 not traced as invalid"
  [ "$(log2 | grep -c "Got an insertP1 from node" || true)" = "$phases0" ] || fail "the phase of level 200 was handled"
  case " $(nacks "$work/drop") " in "  " | " 8 ") ;; *) fail "the drops were answered: NACKs '$(nacks "$work/drop")'" ;; esac
  [ "$(log2 | sed -n 's/.*Entering nsState //p' | tail -1)" = "NS::ENsState(6):kCertain" ] || fail "left kCertain"
  alive || fail "the daemon ended on a bad message"
  echo "drop: a short proclaim, level 200 and word 79 dropped, the daemon runs on (t=$SECONDS s)" >&2

  # down: a grovel from node 3, which no membership reports up (in the wildcard domain, as
  # a daemon without one sends it)
  zt-node 3 "$PEER" ns --me 3 --node 2 --peer 10.250.0.2 --domain 65535.65535 send kGrovel inc=1 sleep 3 >"$work/down" 2>&1 ||
    fail "gspeer ns on node 3: $(tail -3 "$work/down")"
  log_wait 60 " message from down node 3" || fail "the grovel from node 3 was not ignored as from a down node"
  log2 | grep -q "got and ignored a.* message from down node 3" || fail "not traced 'got and ignored a'"
  has "$work/down" '^ns t=' && fail "node 3 was answered: $(grep '^ns t=' "$work/down" | head -1)"
  echo "down: a grovel from held node 3 ignored, unanswered (t=$SECONDS s)" >&2

  # domain: a delete of node 2 from another domain
  ns "$work/domain" bcast kDeleteBcast domain=7.1 leader=1 deleted=2 seq=4 wait NACK
  [ "$(nacks "$work/domain")" = 1 ] || fail "delete from 7.1: NACKs '$(nacks "$work/domain")', not 1"
  alive || fail "a delete from domain 7.1 ended the daemon"
  echo "domain: a delete from 7.1 NACKed with reason 1 (t=$SECONDS s)" >&2

  # deleted: the last step on node 2
  ns "$work/deleted" bcast kDeleteBcast leader=1 deleted=2 seq=4 sleep 2
  wait_for 60 zt-node 2 test -s "$RUN/status" || fail "the daemon did not end on its delete"
  [ "$(zt-node 2 cat "$RUN/status")" = 13 ] || fail "exit status $(zt-node 2 cat "$RUN/status"), not 13"
  log_has "NSMG Delete message deleted me!" || fail "no 'NSMG Delete message deleted me!'"
  zt-node 2 head -c 2 "$RUN/mark" | grep -qx "3 " || fail "the mark file starts '$(zt-node 2 head -c 20 "$RUN/mark")'"
  echo "deleted: 'NSMG Delete message deleted me!', mark file '3 ...', exit 13 (t=$SECONDS s)" >&2
}

die() {
  start_member
  insert_member

  # foreign: a die of another domain, refused as the delete of 7.1 is
  ns "$work/foreign" send kDieDomainDie domain=7.1 seq=4 wait NACK
  [ "$(nacks "$work/foreign")" = 1 ] || fail "die of 7.1: NACKs '$(nacks "$work/foreign")', not 1"
  sleep 1
  alive || fail "a die of domain 7.1 ended the daemon"
  log_has "We are EXITING!" && fail "the die of 7.1 was taken"
  echo "foreign: a die of domain 7.1 NACKed with reason 1, the daemon runs on (t=$SECONDS s)" >&2

  # die: its name server's, the last step on node 2
  ns "$work/die" send kDieDomainDie seq=4 sleep 2
  wait_for 60 zt-node 2 test -s "$RUN/status" || fail "the daemon did not end on the die"
  [ "$(zt-node 2 cat "$RUN/status")" = 12 ] || fail "exit status $(zt-node 2 cat "$RUN/status"), not 12"
  log_has "We are EXITING!" || fail "no 'We are EXITING!'"
  log_has "Die timer popped - we're outta here!" || fail "no end by the die timer"
  zt-node 2 head -c 2 "$RUN/mark" | grep -qx "3 " || fail "the mark file starts '$(zt-node 2 head -c 20 "$RUN/mark")'"
  echo "die: 'We are EXITING!', the die timer's end, mark file '3 ...', exit 12 (t=$SECONDS s)" >&2
}

# The attack and secure sections' helpers: the domain of the three nodes under the
# controller, and what may not change.
nameserv() { zt-node "$1" gsnameserv -s grsv 2>/dev/null || true; }
# in_domain K: node K's name server established and certain (or the name server), all
# three nodes up; its domain id in DOMAIN_OF[K].
declare -A DOMAIN_OF=()
in_domain() {
  local s
  s=$(nameserv "$1")
  grep -qF "NS established" <<<"$s" && grep -qE "^NS state=k(Certain|BecomeNS)," <<<"$s" &&
    grep -qx "Number of UP nodes: 3" <<<"$s" || return 1
  DOMAIN_OF[$1]=$(grep -o "domainId=[0-9.]*" <<<"$s" | head -1)
}
# whole: every node in one domain, whose name server's group holds the three.
whole() {
  local k
  for k in 1 2 3; do in_domain "$k" || return 1; done
  [ "${DOMAIN_OF[1]}" = "${DOMAIN_OF[2]}" ] && [ "${DOMAIN_OF[1]}" = "${DOMAIN_OF[3]}" ] &&
    [ "$(zt-node 1 gsmetagroups -s grsv 2>/dev/null | grep -c " ZtheNameServerXY: 1\.[0-9]* 2\.[0-9]* 3\.[0-9]*\$" || true)" = 1 ]
}
pids() { for k in 1 2 3; do zt-node "$k" pidof grsvd || echo none; done | paste -sd' '; }
restarts() { zt-node "$1" sh -c 'grep -c "0513-035 The grsv Subsystem ended abnormally" /var/ha/log/svc.trace || true'; }
cores() { zt-node "$1" sh -c 'ls /var/ha/run/grsv | grep -c "^core" || true'; }
# dropped K TEXT: lines of node K's library trace (grsvd's standard error) holding TEXT.
dropped() { zt-node "$1" sh -c 'cat /var/ha/log/grsv.err 2>/dev/null' | grep -cF -- "$2" || true; }
dropped_is() { [ "$(dropped "$1" "$2")" = "$3" ]; }
# unchanged: the same daemons, the domain whole, no failed assertion.
unchanged() {
  [ "$(pids)" = "$PIDS" ] || fail "$1: a grsvd ended ($(pids), was $PIDS)"
  whole || fail "$1: the domain is not whole: $(for k in 1 2 3; do nameserv "$k" | sed -n 2,3p; done)"
  for k in 1 2 3; do no_assert_logged "$k" || fail "$1: node $k: a failed assertion"; done
}
domain_up() {
  end_startup_deaths
  wait_group 3 60 || fail "no stable group of 3"
  wait_for 60 whole || fail "no domain of the three: $(for k in 1 2 3; do nameserv "$k" | sed -n 2,3p; done)"
  DOMAIN=${DOMAIN_OF[1]#domainId=}
  PIDS=$(pids)
  echo "t=$SECONDS s: one domain $DOMAIN of the three nodes, grsvd $PIDS" >&2
}

attack() {
  export PYTHONDONTWRITEBYTECODE=1
  domain_up
  # local: node 1's proclaim of the domain, numbered past anything it sent, from a user's
  # port of 127.0.0.1 (grsvd holds the service's port)
  zt-node 3 setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 "$PEER" ns --sport 0 --me 1 --node 3 \
    --peer 127.0.0.1 --domain "$DOMAIN" send kProclaim domain="$DOMAIN" seq=400 >/dev/null 2>&1 ||
    fail "local: the user's gspeer failed"
  wait_for 60 dropped_is 3 "SrcNode 1 from 127.0.0.1 port" 1 ||
    fail "local: node 3's library did not drop it: $(zt-node 3 tail -3 /var/ha/log/grsv.err)"
  zt-node 3 grep -q "SrcNode 1 from 127.0.0.1 port [0-9]* is not that node. Dropped; 1 so far." /var/ha/log/grsv.err ||
    fail "local: the drop was not the library's first: $(zt-node 3 grep 'not that node' /var/ha/log/grsv.err)"
  unchanged local
  echo "local: a user's proclaim from 127.0.0.1 naming node 1 dropped and counted, nothing changed (t=$SECONDS s)" >&2

  # remote: the same proclaim from a user of node 1 (node 1's address, the port her
  # socket got), three times; then from a user of node 2 once
  local as_user="setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 $PEER ns --sport 0 --me 1 --node 3"
  zt-node 1 $as_user --peer 10.250.0.3 --domain "$DOMAIN" send kProclaim domain="$DOMAIN" seq=400 count=3 \
    >/dev/null 2>&1 || fail "remote: node 1's user's gspeer failed"
  zt-node 2 $as_user --peer 10.250.0.3 --domain "$DOMAIN" send kProclaim domain="$DOMAIN" seq=400 >/dev/null 2>&1 ||
    fail "remote: node 2's user's gspeer failed"
  wait_for 60 dropped_is 3 "SrcNode 1 from 10.250.0.2 port" 1 ||
    fail "remote: node 3 did not drop node 2's user's: $(zt-node 3 tail -3 /var/ha/log/grsv.err)"
  zt-node 3 grep -q "SrcNode 1 from 10.250.0.1 port [0-9]* is not that node. Dropped; 2 so far." /var/ha/log/grsv.err ||
    fail "remote: node 1's user's first not dropped as the second: $(zt-node 3 grep 'not that node' /var/ha/log/grsv.err)"
  dropped_is 3 "SrcNode 1 from 10.250.0.1 port" 1 || fail "remote: $(dropped 3 "from 10.250.0.1 port") lines for 3 drops"
  # node 1's two more were counted, not logged: node 2's is the fifth
  zt-node 3 grep -q "SrcNode 1 from 10.250.0.2 port [0-9]* is not that node. Dropped; 5 so far." /var/ha/log/grsv.err ||
    fail "remote: the drops were not counted: $(zt-node 3 grep 'not that node' /var/ha/log/grsv.err)"
  unchanged remote
  echo "remote: users' proclaims from nodes 1 and 2 naming node 1 dropped, counted, one line an address (t=$SECONDS s)" >&2

  # restart: kill -9 of node 3's daemon
  local old new
  old=$(zt-node 3 pidof grsvd)
  zt-node 3 kill -9 "$old"
  new_pid() { new=$(zt-node 3 pidof grsvd) && [ -n "$new" ] && [ "$new" != "$old" ]; }
  wait_for 30 new_pid || fail "restart: node 3's grsvd was not started again: $(zt-node 3 svcls -s grsv)"
  wait_for 90 whole || fail "restart: node 3 did not rejoin: $(for k in 1 2 3; do nameserv "$k" | sed -n 2,3p; done)"
  [ "$(restarts 3)" = 1 ] || fail "restart: $(restarts 3) restarts in node 3's controller log, not 1"
  [ "$(grsv_ended 3)" = 9 ] || fail "restart: the end the controller saw: wait status $(grsv_ended 3), not 9"
  [ "$(cores 3)" = 0 ] || fail "restart: a core on node 3"
  [ "$(pids)" = "${PIDS% *} $new" ] || fail "restart: the other daemons changed ($(pids), were $PIDS)"
  echo "restart: node 3's grsvd killed, started again once by the controller, back in domain $DOMAIN (t=$SECONDS s)" >&2

  # held: grsv stopped on node 3, its port held by a user there, grsv started again
  zt-node 3 svcdown -s grsv >/dev/null || fail "held: svcdown failed"
  stopped() { [ -z "$(zt-node 3 pidof grsvd)" ]; }
  wait_for 60 stopped || fail "held: node 3's grsvd did not stop"
  local holder
  holder=$(zt-node 3 sh -c "setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"0.0.0.0\", 4893))
time.sleep(600)' >/dev/null 2>&1 & echo \$!")
  holds() { zt-node 3 sh -c "grep -qi ':131D ' /proc/net/udp"; }
  wait_for 60 holds || fail "held: the user's socket did not take UDP 4893"
  start_grsv 3
  grsv_wait 60 3 "UDP port 4893 of grsv cannot be bound: held by uid 65534 (pid $holder (python3))" ||
    fail "held: the port and its holder not named: $(grsv_log 3 | grep -a 'PrmInit\|UDP port' | tail -3)"
  zt-node 3 svcls -s grsv | grep -q " active" || fail "held: grsv not active while it waits: $(zt-node 3 svcls -s grsv)"
  no_assert_logged 3 || fail "held: a failed assertion"
  [ "$(cores 3)" = 0 ] || fail "held: a core on node 3"
  local waiting
  waiting=$(zt-node 3 pidof grsvd)
  zt-node 3 kill "$holder"
  grsv_wait 60 3 "UDP port 4893 of grsv bound after" || fail "held: the port was not taken once free"
  # taken within the daemon's own pauses: the same process, not one the controller restarted
  [ "$(zt-node 3 pidof grsvd)" = "$waiting" ] || fail "held: grsvd $waiting ended before the port was free"
  wait_for 90 whole || fail "held: node 3 did not rejoin: $(for k in 1 2 3; do nameserv "$k" | sed -n 2,3p; done)"
  no_assert_logged 3 || fail "held: a failed assertion"
  echo "held: a user's hold on UDP 4893 named in the log, waited for, and the port taken once she let go:" \
    "$(grsv_log 3 | grep -ao 'bound after [0-9]* s' | tail -1) (t=$SECONDS s)" >&2
}

secure() {
  export PYTHONDONTWRITEBYTECODE=1
  ip addr add 10.250.0.250/24 dev zt-br # the switch's own address, so that it can send
  domain_up
  local refused
  refused=$(grsv_count 3 "detected  a PRM security failure")
  python3 "$PEER" ns --spoof 10.250.0.1 --me 1 --node 3 --peer 10.250.0.3 --domain "$DOMAIN" \
    send kProclaim domain="$DOMAIN" seq=400 send kDieDomainDie seq=1 count=400 >/dev/null ||
    fail "the switch's gspeer failed"
  all_refused() { [ "$(grsv_count 3 "detected  a PRM security failure")" -ge $((refused + 401)) ]; }
  wait_for 30 all_refused || fail "node 3 refused $(($(grsv_count 3 "detected  a PRM security failure") - refused)) of 401 forged datagrams"
  unchanged forged
  grsv_has 3 "must have deleted me" && fail "the forged proclaim was taken"
  grsv_has 3 "dissolved ours" && fail "a forged die was taken"
  echo "forged: node 1's proclaim and 400 dies from the switch refused unsigned, nothing changed (t=$SECONDS s)" >&2
}

"$section"
echo "ns_cluster $section: passed" >&2
