#!/usr/bin/env bash
# The domain forming and meta groups formed by the insert protocol on a cluster of four:
# gsd_harness in grsvd's place on nodes 1 to 3, gspeer on node 4 (its topology daemon
# runs, no grsvd):
#  form      gspeer ns on node 4 grovels (incarnation 5) and is inserted with nodes 2 and
#            3: gsnameserv on node 2 shows "GRSV NameServer Status", "domainId=1." with
#            "NS established", "NS state=kCertain, protocolInProgress=kNoProtocol,
#            outstandingBroadcast=kNoBcast", "Number of UP nodes: 4"; on node 1
#            "NS state=kBecomeNS" and "No groups are known."; node 1's mark "2 3";
#            gsstatusc on node 3 "Domain NS node: 1"
#  groups    join gm on node 2, then node 3: node 2 leads it; the name server (node 1)
#            lists "1.1 gm: GL: 2 seqNum: ..." with nodes 2 and 3 in " theIPS:";
#            gsstatusc on node 3 "Group Name: gm" and "      GL node: 2"
#  join      join gj on node 1, then 2, then 3: node 1's callback SelfInsertedCallback(1,1),
#            the others' SelfInsertedCallback(1,0), the leader's MetaGroupInsertDone of
#            each; gsmetagroups -s grsv shows "ID gj: 1 2 3" (or 1 3 2) on all three
#  batch     node 1 leads gb; gspeer mg on node 4 asks to join and holds its answer to
#            the phase 1 for 3 s, meanwhile nodes 3 and 2 ask: their two requests go
#            into one phase 1, new nodes "2 3" (tcpdump on node 1: the phase 1s of gb
#            list new nodes 4, then 2 3); gspeer read the commit; gb is "1 4 2 3"
#  hostile   gspeer mg sends the leader of gj what no member sends (a phase 1 listing
#            node 5000, one whose counts pass its length, a commit with no phase open,
#            a type past 9), and, as the leader of g3 (gspeer ns asked for it first and
#            claimed it) that node 3 asks to join, the same as broadcasts: each dropped,
#            the drops counted in the trace, and node 1 serves gsmetagroups on, gj and
#            gb as they were
#  bcast     a kResponseRequired broadcast of 1 KB in gj from its leader: BroadcastSent
#            on node 1, IncomingMessage(bytes=1024) on nodes 2 and 3, the group free again
#  limits    gspeer client's setup on node 3: the first notice's 24 bytes (perl's
#            unpack "v2 V s x2 V3") read 100,20,100,3,2048,256,32
# Then the joins of gsd_client (each a client of its node's harness, one line a
# notification):
#  pjoin     one-phase joins of g1 from nodes 2 and 3: each joiner one approved
#            notification (type 4) with the updated-membership bit (32), node 3's
#            listing both providers and itself changing, as node 2's provider hears it;
#            node 2's gsstatusc "Group Name: g1" with "      Number of providers: 2"
#  njoin     a two-phase join voting continue, then approve: phase 1 (type 3) proposed
#            and ongoing (1 + 2), phase 2 ongoing alone (2), then approved
#  nreject   a two-phase join voting reject: type 5 with the rejected bit (64), no
#            provider left on node 3
#  running   node 3's two-phase join that never votes into node 2's group: gsstatusc
#            and gsstatus on node 2 show "      Current executing protocol: Join" in the
#            group's entry
#  jbatch    three joins from nodes 3, 1 and 2 queued behind a held two-phase join go
#            out as one protocol (one phase 1 naming the three, one broadcast a phase);
#            a fourth from node 3 with the same instance is not merged ("Same instances
#            are found from two join requests,"): one of the two is in the batch, the
#            other fails on its own (delayed error, the client's duplicate-instance code
#            15)
#  jkill     of three joins queued at the leader, the first one's client killed (kill
#            -9): "Removing provider, but keeping join protocol, process failure[" and
#            the other two join
# With "failure" (ctest groups_failure), after form, the failures, expels, attribute
# changes and announcements of gsd_client's providers, each group led by node 2:
#  fail      kill -9 of node 3's provider of g1: node 2's provider an approved
#            notification (type 4) with the updated-membership bit (32) and leave reason
#            GR_SV_PROVIDER_FAILURE (2); node 3's daemon sent the failure to the leader,
#            which traces "Build failure bcast for g1, failures:"
#  goodbye   a client that says goodbye (--goodbye, SIGUSR1) and closes: leave reason 32
#  deact     a client of user gstest (setpriv) with a deactivate script, killed: the
#            script ran as gstest in the client's directory with arguments 0, the time
#            limit, gd, "providerdied" and its instance; two such clients killed while a
#            join holds the group (which batches failures): one failure protocol and one
#            run of the script, through the proxy agent, listing both instances
#  deactlimit a gstest client whose script sleeps, killed in a two-phase
#            deactivate-on-failure group with time limit 5: node 2's failure notice
#            has summary bit 2048 (GR_SV_DEACTIVATE_TIME_LIMIT_EXCEEDED) and no process
#            of gstest is left on node 3 (the script's group ended)
#  expel     a one-phase expel of node 3's provider with deactivate phase 1 and flag
#            "hello": the expelled client's script gets ge and hello; node 2's provider
#            leave reason 8 with the expel bit (512); without a deactivate phase no
#            script; refused with their delayed errors: a flag with a NUL, deactivate
#            phase 2 in a one-phase expel (24, the daemon running on; these two
#            proposed by gspeer client, as the library sends neither), an unknown
#            target, a target of client level 1 (21); a rejected two-phase expel keeps
#            its target
#  attrs     a change beside a provider of client level 3: delayed error 26; an approved
#            one-phase change naming another group (gspeer client's): every node's
#            providers see the new attributes with the group's own name (4096), and a
#            join must then name them (13 otherwise); a rejected two-phase change
#            (8192) keeps them
#  announce  a joiner that misses its two-phase vote's time limit: one announcement
#            (type 6) naming it with GR_SV_TIME_LIMIT_EXCEEDED (16)
#  respond   gr joined from nodes 2 and 3, node 3's client asking for checks every 2 s
#            answered within 1 s (--responsiveness 2,1), its first check token 1/1;
#            SIGUSR2 silences it: node 2's provider an announcement (type 6) naming 3.1
#            with GR_SV_RESPONSIVENESS_NO_RESPONSE (64), node 3's daemon traces
#            "Supplicant responsiveness check timed out!"; another SIGUSR2 and it
#            answers again: a second announcement with GR_SV_RESPONSIVENESS_RESPONSE (128)
#  hostfail  last: gh of nodes 2, 1 and 3, zt-cut 3: node 2's provider leave reason
#            GR_SV_HOST_FAILURE (4) with
#            no request from node 3, the lines after "Build failure bcast for gh, failures:"
#            naming 3.1
#  burst     last (not with --full): 2000 joins of new groups at once from node 3, every
#            one answered, none resubmitted by the join's watchdog
# In mode protocols (the ctest groups_protocols), after the forming:
#  votes     v1 joined two-phase, voting continue then approve, from nodes 1 and 2 in
#            turn: each join's members print type 3 twice, then type 4 with summary 0x1
#            and one token; node 3's joiner holds its phase-2 vote (none) and votes
#            approve later on its standard input, proposing the state value "v3": all
#            three members then approved with state=7633 (bit 128); gsgroups on each
#            node shows v1 "Inserted |Idle |", 3 providers, 1 local, the value, and the
#            leader's joins counted 3/3/0
#  state     s1 joined two-phase from nodes 1 and 2; node 2's provider proposes the state
#            value "abc" in two phases on its standard input: both members hear the
#            phase and the approval (type 4, bit 128) with state=616263, and both daemons'
#            gsgroups show the approval's token; its "pbm hello" reaches both as
#            pbm=68656c6c6f; node 3's joiner then learns the providers and the state from
#            its join's broadcast; a node-3 join asking another time limit gets rc 13
# In mode leader (the ctest groups_leader), after the forming:
#  leader    g2 joined two-phase from nodes 2 and 3 (node 2 leads); node 1, which serves no
#            g2, subscribes: primed by the leader, its client has one subscription notice
#            (type 7) listing 2.1 and 3.1 in the leader's order with the group's state;
#            t2, source g2 with two-phase reflections, joined from nodes 2 and 3; g2's
#            state "y": t2's providers vote on its reflection (type 3, what-changed bit
#            256); node 3's g2 provider leaves: node 2's provider and the subscriber hear
#            the group without it (the provider leave reason 1, the subscriber a delta
#            leave), and node 2's t2 provider node 3's
#            t2 provider cast out (leave reason 16); node 3's joiner of gq killed once
#            its join reached the leader (queued behind a held join): the join runs out
#            at its time limit, no provider of it left on nodes 2 and 3, no protocol or
#            vote left over; last, l1 joined two-phase from
#            nodes 2, 3 and 1 (node 2 leads), node 3 proposes "x" in two phases, node
#            1's provider holds its vote; zt-cut 2 (never undone; node 1, the name
#            server, is never cut): node 3 leads l1 by failure, and once node 1 votes
#            both survivors hear "x" approved with GR_SV_PROVIDER_FAILED (32)
# With --full, the soak (not a ctest) before the join sections: node 4 (gspeer's member,
# no daemon behind it) taken down first; then GROUPS_SOAK_CUTS (default 50) cuts of a
# group leader's node, 2 and 3 in turn, by zt-cut and by partition in turn, each while a
# two-phase state change waits for node 1's vote (the leader section's last step): the
# other survivor leads by failure, the change is approved with the provider failure, both
# survivors show one protocol token and the same provider order (gsgroups); at the
# return the cut node's daemon has its node simulate its death (47 s), or ends and is
# started again once that death is over, and the round ends when it is certain again and
# the three are one domain (about 85 s a cut, 75 minutes for the 50); node 1's grsv
# stopped before node 2 joins g4,
# node 1's topology daemon then simulating its death (47 s), node 2 taking over as name
# server and making g4 on its own join (its watchdog resubmitting at most once); node 1's
# harness started again becomes a certain member and is inserted into g4; node 4 back up;
# then the join sections, a churn of joins, leaves and failures, and the failure sections
# last. From a shell (not under zt-cluster) --full makes its own cluster and ends with the
# failure benchmark's smoke of a leader's cut (gs_bench failure --smoke --faults leader).
# In mode clients (the ctest grsv_clients), on three nodes, the installed grsvd on each
# (no harness, no gspeer) with the daemon's own user check (QGSD_AUTH_BY_DAEMON empty),
# serving its clients on its own socket:
#  clients   c1 joined two-phase from nodes 1 and 2, both approved; on node 1 gsclients
#            "Client Control layer summary:" and "  Number of clients connected: 1",
#            gsgroups -a c1 "Group name [c1] ", gsvotec -a c1 "Group Name: c1" and
#            " GL Node: 1 (I am GL)" (node 2: "(I am not GL)"), gsstatusc "Number of
#            local clients: 1" and "PIDs: N(gsd_client) " with the client's pid; user
#            gstest, outside grsvuser, gets no connection (gsd_client exits 2) until
#            gpasswd adds it and tpsvrefresh grsv empties the daemon's caches; kill -9 of
#            node 2's client: node 1's provider hears leave reason 2; once idle, gscounts
#            shows as many SSuppMessage and SSuppNotice destructed as constructed
# In mode library (the ctest grsv_library), on three nodes as in mode clients, the
# clients gr_sv_probe (libgr_sv_r) and gr_sv_probe_nt (libgr_sv), one line a callback:
#  library   g2 joined two-phase from node 1 (gr_sv_probe, four threads in blocking
#            dispatch) and node 2 (gr_sv_probe_nt), each voting approve in its n-phase
#            callbacks; node 1's proposes "abc" in two phases: both print the same lines
#            of it, the approval with GR_SV_UPDATED_STATE_VALUE (128) and abc; node 3's
#            subscriber (GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP), on each library, prints
#            the same lines: abc and the members 1.1 and 2.1; node 2's provider sends
#            1000 one-phase messages m1 to m1000, each once the one before is approved:
#            node 1's four dispatching threads print them in order; last, kill -9 of
#            node 2's grsvd: its provider one announcement with summary 512
#            (GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY), its subscriber (four threads) one
#            notice of type 256|128|4, and every dispatch there returns 1
# In mode objects (the ctest grsv_objects), on three nodes, the installed grsvd on each
# as in mode clients, its clients the object library's gscl_probe (a line a callback,
# vote and wait):
#  objects   g5 joined two-phase by providers voting continue, then approve, from node 1,
#            then node 2: each provider's first waits return 2 with its join's notices
#            in turn (types 3, 3, 4; protocol 1), its votes between them, its approval
#            listing the members so far; node 3's subscriber lists both; kill -9 of node
#            2's probe: node 1's provider votes on the failure (its n-phase callback)
#            and its approvedCb names GR_SV_FAILURE_LEAVE with one member, 1.1, which the
#            subscriber then lists alone
# Order and counts only: no time bound is asserted.
#   groups_cluster.sh [failure|protocols|leader|clients|library|objects|--full]   under
#                                        testhost/zt-cluster --nodes 4 (ctests
#                                        groups_cluster, groups_failure, groups_protocols,
#                                        groups_leader; clients, library and objects --nodes
#                                        3: grsv_clients, grsv_library, grsv_objects)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../../.." && pwd -P)
export PYTHONDONTWRITEBYTECODE=1
mode=${1:-basic}
case $mode in
  basic | failure | protocols | leader | clients | library | objects | --full) ;;
  *) echo "usage: groups_cluster.sh [failure|protocols|leader|clients|library|objects|--full]" >&2; exit 2 ;;
esac
if [ -z "${TPSV_CLUSTER_UP:-}" ] && [ ! -d /var/zt-shared ] && [ "$mode" = --full ]; then
  # The soak from a shell: a cluster of its own from the default build's stage, then the
  # failure benchmark's smoke of a leader's cut (which starts its own cluster).
  stage=$root/build/default/stage
  cmake -DSTAGE="$stage" -DBUILD="$root/build/default" -P "$root/cmake/stage.cmake" >/dev/null
  "$root/testhost/zt-cluster" --stage "$stage" --nodes 4 -- "$0" "$@"
  exec "$root/qgs/qgsd/bench/gs_bench" failure --smoke --faults leader --stage "$stage"
fi
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "usage: groups_cluster.sh [failure|protocols|leader|clients|library|objects|--full] (under testhost/zt-cluster --nodes 4, clients, library and objects --nodes 3; --full also from a shell)" >&2; exit 2; }
  export TPSV_WITH_GRSV=0 # the harnesses are started here, after the start-up deaths
  export SVC_TRACE_FILE=/var/ha/log/svc.trace
  exec "$root/tools/run" --cluster "$0" "$@"
fi
. "$root/qts/pam/tests/tpsv_cluster_lib.sh"
. "$here/grsv_cluster_lib.sh"
if [ "$mode" = clients ] || [ "$mode" = library ] || [ "$mode" = objects ]; then
  [ "$ZT_NODES" = "1 2 3" ] || fail "$mode: needs three nodes"
else
  [ "$ZT_NODES" = "1 2 3 4" ] || fail "needs four nodes"
fi

HARNESS=/usr/lib/zt-test/gsd_harness
PEER=/usr/lib/zt-test/gspeer
SOCKET=/var/ha/soc/grsv/harness
work=$(mktemp -d)
# A failure shows the end of each output and of the harnesses' logs (captures left out);
# GROUPS_CLUSTER_KEEP=DIR keeps them all there.
trap 'rc=$?; set +e; [ "$rc" -eq 0 ] || { for f in "$work"/*; do case $f in *.pcap | *.err) continue ;; esac
  echo "--- $f"; tail -30 "$f"; done; for k in 1 2 3; do echo "--- grsv $k"; grsv_log "$k" | tail -"${GROUPS_CLUSTER_LOG_LINES:-40}"; done; } >&2
  [ -z "${GROUPS_CLUSTER_KEEP:-}" ] || cp -r "$work/." "$GROUPS_CLUSTER_KEEP"; rm -rf "$work"' EXIT

# listen K: a client of node K's harness kept open; the callbacks it prints in $work/cbK.
listen() {
  sleep infinity 2>/dev/null | zt-node "$1" socat - "UNIX-CONNECT:$SOCKET" >"$work/cb$1" 2>&1 &
}
has() { grep -qF -- "$2" "$1"; }
count() { grep -cF -- "$2" "$1" || true; }
callback() { wait_for "$1" has "$work/cb$2" "callback $3"; }
meta() { zt-node "$1" gsmetagroups -s grsv; }
# A display is read whole before it is matched: a grep -q behind a pipe ends at its match,
# and the display's command, still writing, dies of SIGPIPE and fails the check
# (pipefail) though the line was there.
meta_has() { grep -qF -- "$2" <<<"$(meta "$1")"; }
# The nodes of a group in node K's gsmetagroups, as "ID NAME: NODES".
members() { meta "$1" | grep -o "$2 $3: [0-9 ]*" | sed 's/ *$//' || true; }
ups_are() { [ "$(grsv_ups "$1")" = "$2" ]; }
# grsv_more K TEXT N: node K's trace log holds more than N lines with TEXT.
grsv_more() { [ "$(grsv_count "$1" "$2")" -gt "$3" ]; }
# gid K NAME: the group's id in node K's gsmetagroups.
gid() { meta "$1" | sed -n "s/^\([0-9]*\.[0-9]*\) $2: .*/\1/p" | head -1; }
entering() { echo "Entering nsState NS::ENsState($1):$2"; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# --- the join sections: clients of the harnesses (CLIENT, set once the
# topology's start-up deaths are over: until then it names the topology's client)
# client TAG K ARGS...: gsd_client ARGS on node K, its lines in $work/cl.TAG; its pid on
# the node in /tmp/gsc.TAG.pid (ending zt-node does not end what it started there).
JOIN_NAME=Join # the join protocol's name in the status displays
# A held join: its time limit (s) votes the default, reject, for a client that never votes.
HOLD=(--time-limit 8 --default-vote reject)
declare -A CLIENTS=()
client() {
  local tag=$1 k=$2
  shift 2
  zt-node "$k" sh -c 'echo $$ >"/tmp/gsc.$0.pid"; exec "$@"' "$tag" "$CLIENT" "$@" >"$work/cl.$tag" 2>&1 &
  CLIENTS[$tag]=$k
}
# peer_client TAG K ACTION...: gspeer client (the records the library refuses to send) on
# node K with a 30 s timeout, its lines in $work/cl.TAG, its pid as a client's.
peer_client() {
  local tag=$1 k=$2
  shift 2
  zt-node "$k" sh -c 'echo $$ >"/tmp/gsc.$0.pid"; exec "$@"' "$tag" "$PEER" client --timeout 30 "$@" \
    >"$work/cl.$tag" 2>&1 &
  CLIENTS[$tag]=$k
}
signal_client() { zt-node "${CLIENTS[$2]}" sh -c "kill -$1 \$(cat /tmp/gsc.$2.pid) 2>/dev/null; true"; }
stop_clients() {
  local tag
  for tag in "${!CLIENTS[@]}"; do signal_client TERM "$tag"; done
  CLIENTS=()
}
# notices TAG TYPE: the client's notification lines of that type, in order.
notices() { grep "^notice type=$2 " "$work/cl.$1" || true; }
notice_count() { notices "$1" "$2" | wc -l; }
has_notice() { [ "$(notice_count "$1" "$2")" -gt 0 ]; }
notices_at_least() { [ "$(notice_count "$1" "$2")" -ge "$3" ]; }
wait_notice() { wait_for "$1" has_notice "$2" "$3"; }
# field LINE KEY: the value of KEY= in a notification line.
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"; }
# ids LIST: a comma list of provider ids sorted, one line.
ids() { tr ',' '\n' <<<"$1" | sed '/^$/d' | sort | paste -sd,; }
# bits LINE MASK: the what-changed bits of a notification line under MASK.
bits() { echo $(($(field "$1" changed) & $2)); }
# block K NAME: the lines of node K's gsstatusc of group NAME (from "Group Name:" to the next).
block() { zt-node "$1" gsstatusc -s grsv | awk -v g="Group Name: $2" '/^Group Name: /{on = ($0 == g)} on'; }
block_has() { grep -qxF -- "$3" <<<"$(block "$1" "$2")"; }
# The client form of a provider id in the notifications: node, then instance.
pid() { echo "$1.$2"; }

# The forming of the harnesses' domain (not in modes clients, library and objects,
# where the installed grsvd forms its own).
if [ "$mode" != clients ] && [ "$mode" != library ] && [ "$mode" != objects ]; then
  end_startup_deaths
  command -v tcpdump >/dev/null || zt-node 1 sh -c 'command -v tcpdump' >/dev/null || fail "no tcpdump on the nodes"
  # The daemons start once the topology reports all four: only node 1 ascends.
  wait_group 4 60 || fail "no stable group of the four nodes"
  # The daemons' default level and the queue's lines (0x1000, 0x4000): the checks read when
  # a request is stored and count the joins queued.
  export GRSV_ENV="QGSD_TLEVEL=0x5E1F${GRSV_ENV:+ $GRSV_ENV}"
  start_grsv "1 2 3" "$HARNESS"
  # gspeer as node 4's daemon: grovels (incarnation 5), answers the phase 1, reads the
  # commit; it ends before the sections below speak from node 4.
  zt-node 4 "$PEER" ns --me 4 --node 1 --peer 10.250.0.1 --domain 65535.65535 --timeout 60 \
    grovel 5 wait kInsertCommit sleep 1 >"$work/peer4" 2>&1 &
  peer4=$!
  harnesses_up 1 2 3
  echo "t=$SECONDS s: three harnesses, nodes 1 to 4 up at each" >&2


  # --- form
  grsv_wait 60 1 "$(entering 7 kBecomeNS)" || fail "form: node 1 did not become the name server"
  for k in 2 3; do
    grsv_wait 30 "$k" "$(entering 6 kCertain)" || fail "form: node $k is not certain"
  done
  wait "$peer4" || fail "form: gspeer ns as node 4: $(tail -3 "$work/peer4")"
  has "$work/peer4" "MGLayer::kInsertCommit" || fail "form: gspeer read no commit"
  ns2=$(zt-node 2 gsnameserv -s grsv)
  for text in "GRSV NameServer Status" "NS state=kCertain, protocolInProgress=kNoProtocol, outstandingBroadcast=kNoBcast" \
    "Number of UP nodes: 4"; do
    grep -qF -- "$text" <<<"$ns2" || fail "form: node 2's gsnameserv has no [$text]: $ns2"
  done
  grep "domainId=1\." <<<"$ns2" | grep -qF "NS established" || fail "form: node 2's domain line: $ns2"
  ns1=$(zt-node 1 gsnameserv -s grsv)
  grep -qF "NS state=kBecomeNS" <<<"$ns1" && grep -qxF "No groups are known." <<<"$ns1" ||
    fail "form: node 1's gsnameserv: $ns1"
  [ "$(zt-node 1 awk '{print $1,$2}' /var/ha/run/grsv/mark)" = "2 3" ] ||
    fail "form: node 1's mark is [$(zt-node 1 cat /var/ha/run/grsv/mark)]"
  st3=$(zt-node 3 gsstatusc -s grsv)
  grep -qxF "Domain NS node: 1" <<<"$st3" || fail "form: node 3's gsstatusc: $st3"
  domain=$(sed -n 's/.*domainId=\(1\.[0-9]*\),.*/\1/p' <<<"$ns2" | head -1)
  echo "form: domain $domain of nodes 1 to 4, node 1 its name server (t=$SECONDS s)" >&2
else
  end_startup_deaths
  wait_group 3 60 || fail "$mode: no stable group of the three nodes"
fi
CLIENT=/usr/lib/zt-test/gsd_client


join_sections() {
  # --- pjoin: one-phase joins from nodes 2 and 3
  local one=(--phases 1 --batch 1 --level 3 --instance 1 --vote approve) l b
  client p2 2 join g1 "${one[@]}"
  wait_notice 30 p2 4 || fail "pjoin: node 2's joiner had no approved notification: $(cat "$work/cl.p2")"
  l=$(notices p2 4 | head -1)
  [ "$(bits "$l" 32)" = 32 ] || fail "pjoin: node 2's approval lacks the updated-membership bit: $l"
  [ "$(ids "$(field "$l" providers)")" = "$(pid 2 1)" ] || fail "pjoin: node 2's approval lists [$l]"
  client p3 3 join g1 "${one[@]}"
  wait_notice 30 p3 4 || fail "pjoin: node 3's joiner had no approved notification: $(cat "$work/cl.p3")"
  # The provider of node 2 hears of the new one too; node 3's joiner once.
  wait_for 60 notices_at_least p2 4 2 || fail "pjoin: node 2's provider did not hear of node 3's join"
  [ "$(notice_count p3 4)" = 1 ] || fail "pjoin: node 3's joiner was approved $(notice_count p3 4) times"
  l=$(notices p3 4)
  [ "$(bits "$l" 32)" = 32 ] || fail "pjoin: node 3's approval lacks the updated-membership bit: $l"
  [ "$(ids "$(field "$l" providers)")" = "$(ids "$(pid 2 1),$(pid 3 1)")" ] || fail "pjoin: node 3's approval lists [$l]"
  [ "$(field "$l" changing)" = "$(pid 3 1)" ] || fail "pjoin: node 3's approval changes [$l]"
  # The lowest client level of the group's providers: both joined at 3.
  [ "$(field "$l" levels | cut -d/ -f1)" = 3 ] || fail "pjoin: node 3's approval's levels [$l]"
  [ "$(notices p2 4 | sed -n 2p)" = "$l" ] || fail "pjoin: nodes 2 and 3 were told apart: $(notices p2 4 | tail -1) / $l"
  b=$(block 2 g1)
  grep -qxF "Group Name: g1" <<<"$b" && grep -qxF "      Number of providers: 2" <<<"$b" ||
    fail "pjoin: node 2's gsstatusc: $b"
  echo "pjoin: g1 of $(field "$l" providers), each joiner approved once (t=$SECONDS s)" >&2

  # --- njoin: two phases, a continue vote, then approve
  client n2 2 join g2 --phases 2 --batch 1 --level 3 --instance 1 --vote continue,approve
  wait_notice 30 n2 4 || fail "njoin: no approval: $(cat "$work/cl.n2")"
  [ "$(notice_count n2 3)" = 2 ] || fail "njoin: $(notice_count n2 3) phase notifications, not 2: $(cat "$work/cl.n2")"
  l=$(notices n2 3 | head -1)
  [ "$(bits "$l" 3)" = 3 ] || fail "njoin: phase 1 is not proposed and ongoing: $l"
  l=$(notices n2 3 | sed -n 2p)
  [ "$(bits "$l" 3)" = 2 ] || fail "njoin: phase 2 is not ongoing alone: $l"
  echo "njoin: g2's phase 1 proposed and ongoing, phase 2 ongoing, then approved (t=$SECONDS s)" >&2

  # --- nreject: the joiner's own reject
  client r3 3 join gr --phases 2 --batch 1 --level 3 --instance 1 --vote reject
  wait_notice 30 r3 5 || fail "nreject: no rejection: $(cat "$work/cl.r3")"
  [ "$(bits "$(notices r3 5)" 64)" = 64 ] || fail "nreject: no rejected-membership bit: $(notices r3 5)"
  ! has_notice r3 4 || fail "nreject: approved too: $(cat "$work/cl.r3")"
  b=$(block 3 gr)
  if grep -q "Number of providers: [1-9]" <<<"$b"; then fail "nreject: node 3 keeps a provider: $b"; fi
  echo "nreject: gr rejected, no provider left (t=$SECONDS s)" >&2

  # --- running: a two-phase join waiting for its vote, in the status displays
  # A group is in the reports once it has a provider here: node 2's first, then node 3's
  # join that never votes.
  # The group's time limit, past the test's end: the join waits for its vote throughout,
  # however long a loaded machine takes to read the displays.
  local long_limit=(--time-limit 600)
  client u2 2 join grun --phases 2 --batch 1 --level 3 --instance 1 "${long_limit[@]}" --vote approve
  wait_notice 30 u2 4 || fail "running: node 2's provider was not approved: $(cat "$work/cl.u2")"
  client u3 3 join grun --phases 2 --batch 1 --level 3 --instance 1 "${long_limit[@]}" --vote none
  wait_notice 30 u3 3 || fail "running: no phase 1 notification: $(cat "$work/cl.u3")"
  local proto="      Current executing protocol: $JOIN_NAME"
  b=$(block 2 grun)
  grep -qxF -- "$proto" <<<"$b" || fail "running: node 2's gsstatusc: $b"
  # gsstatus without a locale asks for the same canonical report.
  b=$(zt-node 2 gsstatus -s grsv)
  grep -qxF -- "$proto" <<<"$b" || fail "running: node 2's gsstatus: $b"
  ! has_notice u3 4 || fail "running: approved with no vote: $(cat "$work/cl.u3")"
  echo "running: grun's join shown while it waits for its vote (t=$SECONDS s)" >&2

  # --- jbatch: joins queued behind a held two-phase join go out as one
  # The held join never votes: its time limit votes the group's default, reject, for it.
  local two=(--phases 2 --batch 1 --level 3 "${HOLD[@]}" --vote approve) t
  client bh 2 join gbt --phases 2 --batch 1 --level 3 "${HOLD[@]}" --instance 1 --vote none
  wait_notice 30 bh 3 || fail "jbatch: the held join had no phase 1: $(cat "$work/cl.bh")"
  local before
  before=$(grsv_count 2 "SGroup(gbt)::BroadcastSent()")
  client b3 3 join gbt "${two[@]}" --instance 1
  client b1 1 join gbt "${two[@]}" --instance 1
  client b2 2 join gbt "${two[@]}" --instance 2
  # The same node and instance as b3's: kept out of the batch.
  client bd 3 join gbt "${two[@]}" --instance 1
  wait_for 60 grsv_has 2 "Same instances are found from two join requests," ||
    fail "jbatch: the leader merged or never met node 3's second request"
  has_notice bh 3 && ! has_notice bh 4 && ! has_notice bh 5 || fail "jbatch: the hold ended early: $(cat "$work/cl.bh")"
  wait_notice 60 bh 5 || fail "jbatch: the held join was not rejected at its time limit: $(cat "$work/cl.bh")"
  # b3 and bd are one node and instance: the leader cannot tell their clients apart, so
  # one of them is in the batch and the other is refused on its own.
  for t in b1 b2; do
    wait_notice 30 "$t" 4 || fail "jbatch: $t was not approved: $(cat "$work/cl.$t")"
  done
  two_of() { [ "$(($(notice_count b3 "$1") + $(notice_count bd "$1")))" -ge 1 ]; }
  wait_for 30 two_of 4 && wait_for 30 two_of 2 || fail "jbatch: b3 [$(cat "$work/cl.b3")] bd [$(cat "$work/cl.bd")]"
  local in=b3 out=bd
  has_notice bd 4 && { in=bd out=b3; }
  ! has_notice "$in" 2 && ! has_notice "$out" 4 || fail "jbatch: b3 [$(cat "$work/cl.b3")] bd [$(cat "$work/cl.bd")]"
  l=$(notices b1 3 | head -1)
  [ "$(ids "$(field "$l" changing)")" = "$(ids "$(pid 3 1),$(pid 1 1),$(pid 2 2)")" ] ||
    fail "jbatch: the batch's phase 1 changes [$l]"
  for t in "$in" b2; do
    [ "$(notices "$t" 3 | head -1)" = "$l" ] || fail "jbatch: $t had another phase 1: $(notices "$t" 3 | head -1)"
  done
  # The client's code of a duplicate instance (GR_SV_DUPLICATE_INSTANCE_NUMBER).
  [ "$(field "$(notices "$out" 2)" rc)" = 15 ] || fail "jbatch: the duplicate's error: $(notices "$out" 2)"
  # The held join's rejection, then the batch's phase 1 and its approval: one broadcast each.
  [ "$(($(grsv_count 2 "SGroup(gbt)::BroadcastSent()") - before))" = 3 ] ||
    fail "jbatch: the leader broadcast $(($(grsv_count 2 "SGroup(gbt)::BroadcastSent()") - before)) times, not 3"
  echo "jbatch: three queued joins in one protocol, the duplicate ($out) refused on its own (t=$SECONDS s)" >&2

  # --- jkill: a queued joiner killed: the next one becomes the requester
  client kh 2 join gk --phases 2 --batch 1 --level 3 "${HOLD[@]}" --instance 1 --vote none
  wait_notice 30 kh 3 || fail "jkill: the held join had no phase 1: $(cat "$work/cl.kh")"
  # ka's request queued first (its join the one the others merge into), then kb's and kc's.
  # The leader's trace tells when each is taken. A request the leader stores waits unsent
  # for the group's next driver pass (a message in, such as kc's request, brings one; kb's
  # may wait for the hold's end, and still joins the batch then): the unsent go out in
  # order, so two queued are ka's and one merged into it.
  local stored queued
  stored=$(grsv_count 2 "Stored unsent protocol, now have [") queued=$(grsv_count 2 "Adding a join protocol, now have [")
  client ka 2 join gk "${two[@]}" --instance 2
  wait_for 60 grsv_more 2 "Stored unsent protocol, now have [" "$stored" || fail "jkill: the leader never took ka's request"
  client kb 2 join gk "${two[@]}" --instance 3
  client kc 3 join gk "${two[@]}" --instance 1
  wait_for 30 grsv_more 2 "Adding a join protocol, now have [" $((queued + 1)) ||
    fail "jkill: the leader queued $(($(grsv_count 2 "Adding a join protocol, now have [") - queued)) of the joins"
  ! has_notice kh 5 || fail "jkill: the hold ended before the three joins were queued: $(cat "$work/cl.kh")"
  signal_client KILL ka
  wait_for 60 grsv_has 2 "Removing provider, but keeping join protocol, process failure[" ||
    fail "jkill: the leader did not remove the killed joiner"
  wait_notice 60 kh 5 || fail "jkill: the held join was not rejected at its time limit: $(cat "$work/cl.kh")"
  for t in kb kc; do
    wait_notice 30 "$t" 4 || fail "jkill: $t was not approved: $(cat "$work/cl.$t")"
  done
  l=$(notices kb 4 | tail -1)
  [ "$(ids "$(field "$l" providers)")" = "$(ids "$(pid 2 3),$(pid 3 1)")" ] || fail "jkill: gk's providers [$l]"
  echo "jkill: the killed joiner left the batch, the other two joined (t=$SECONDS s)" >&2
  stop_clients
}

# --- the failure, expel, attribute and announcement sections (groups_cluster.sh failure,
# ctest groups_failure); zt-cut 3 ends them, so they run last.
# A test user on nodes 2 and 3 (nodes do not share /etc) and a deactivate script that
# writes who ran it, where, and its arguments, one line a run.
DEACT_LOG=/tmp/t/deact.log
# A daemon that sends a failure to the leader, and the leader that takes one.
SENT_FAILURE="Failure Protocol sending myself to the GL."
got_failure() { echo "Failure request from node $1 for $2:"; }
# A flag that holds a NUL (GR_SV_NOT_OK) and an unknown target (GR_SV_UNKNOWN_PROVIDER).
RC_BAD_FLAG=1 RC_NO_PROVIDER=23
make_gstest() {
  local k
  for k in 2 3; do
    # In grsvuser, whose members reach the daemon's client socket (0660).
    zt-node "$k" sh -c 'id -u gstest >/dev/null 2>&1 || useradd -M gstest; gpasswd -a gstest grsvuser >/dev/null' ||
      fail "node $k: no user gstest in grsvuser"
    zt-node "$k" sh -c 'mkdir -p /tmp/t && chmod 1777 /tmp/t && rm -f /tmp/t/deact.log && cat >/tmp/t/deact.sh <<"S"
#!/bin/sh
line="uid=$(id -u) cwd=$(pwd)"
for a in "$@"; do line="$line [$a]"; done
echo "$line" >>/tmp/t/deact.log
S
chmod 755 /tmp/t/deact.sh' || fail "node $k: no deactivate script"
  done
}
# deact_runs K: the lines node K's script wrote; arg LINE N: argument N of one of them.
deact_runs() { zt-node "$1" sh -c "cat $DEACT_LOG 2>/dev/null" || true; }
deact_count() { deact_runs "$1" | sed '/^$/d' | wc -l; }
runs_above() { [ "$(deact_count "$1")" -gt "$2" ]; }
arg() { grep -o '\[[^]]*\]' <<<"$1" | sed -n "${2}p" | tr -d '[]'; }
# gstest_client TAG K ARGS...: gsd_client as gstest, in /tmp/t.
gstest_client() {
  local tag=$1 k=$2
  shift 2
  zt-node "$k" sh -c 'echo $$ >"/tmp/gsc.$0.pid"; cd /tmp/t && exec setpriv --reuid=gstest --regid=gstest --init-groups "$@"' \
    "$tag" "$CLIENT" "$@" >"$work/cl.$tag" 2>&1 &
  CLIENTS[$tag]=$k
}
# The approved notifications of a client that carry leave reasons: the last, and how many.
leave_notice() { notices "$1" 4 | grep -v ' leave= ' | tail -1; }
leave_count() { notices "$1" 4 | grep -vc ' leave= ' || true; }
more_leaves() { [ "$(leave_count "$1")" -gt "$2" ]; }
# The client's delayed error codes, one a line.
errors() { notices "$1" 2 | sed -n 's/.* rc=\([0-9]*\) .*/\1/p'; }
has_error() { [ -n "$(errors "$1")" ]; }
# The same of gsd_client or gspeer client (peer_client), whose delayed errors read
# "got DELAYED_ERROR token=T proto=P rc=R request=HEX".
any_errors() { { errors "$1"; sed -n 's/^got DELAYED_ERROR .* rc=\([0-9]*\) .*/\1/p' "$work/cl.$1"; }; }
any_error() { [ -n "$(any_errors "$1")" ]; }
providers_of() { block "$1" "$2" | sed -n 's/^      Number of providers: //p'; }
providers_are() { [ "$(providers_of "$1" "$2")" = "$3" ]; }
# The numbers in a word, sorted: "[1 2]" or "1,2" as "1 2".
numbers() { tr -c '0-9' '\n' <<<"$1" | sed '/^$/d' | sort -n | paste -sd' '; }

# --- deactlimit: a gstest client's deactivate script outlives its limit. Two-phase gt,
# deactivate on failure, time limit 5: the client killed, node 3's daemon runs its script
# (a sleep that forks another), which votes kSuppVoteDeactTimeLimit at 5 s; node 2's
# failure notice carries GR_SV_DEACTIVATE_TIME_LIMIT_EXCEEDED (2048), and the script's whole
# process group is ended: no process of gstest is left on node 3.
DEACT_TIME_LIMIT_EXCEEDED=2048
deact_limit_row() {
  zt-node 3 sh -c 'printf "#!/bin/sh\nsleep 600 &\nsleep 600\n" >/tmp/t/sleeps.sh && chmod 755 /tmp/t/sleeps.sh' ||
    fail "deactlimit: no script on node 3"
  local tl=(--phases 2 --batch 0 --level 4 --deact-on-failure --deact /tmp/t/sleeps.sh --time-limit 5 --vote approve)
  local l
  client t2 2 join gt "${tl[@]}" --instance 1
  wait_notice 30 t2 4 || fail "deactlimit: node 2's joiner had no approval: $(cat "$work/cl.t2")"
  gstest_client t3 3 join gt "${tl[@]}" --instance 1
  wait_notice 30 t3 4 || fail "deactlimit: the gstest client had no approval: $(cat "$work/cl.t3")"
  sleeping() { [ "$(zt-node 3 pgrep -c -u gstest sleep)" -ge 2 ]; }
  signal_client KILL t3
  wait_for 60 sleeping || fail "deactlimit: node 3's script did not start its sleeps"
  # The failure's final notice, approved (4) or rejected (5), with its leave reason.
  final_t3() { grep -E "^notice type=(4|5) " "$work/cl.t2" | grep " changing=$(pid 3 1) .* leave=[0-9]" | tail -1; }
  failed_t3() { [ -n "$(final_t3)" ]; }
  wait_for 40 failed_t3 || fail "deactlimit: node 2 heard of no failure of 3.1: $(cat "$work/cl.t2")"
  l=$(final_t3)
  [ "$(($(field "$l" summary) & DEACT_TIME_LIMIT_EXCEEDED))" = "$DEACT_TIME_LIMIT_EXCEEDED" ] ||
    fail "deactlimit: node 2's failure notice lacks the time-limit summary bit: $l"
  gstest_gone() { ! zt-node 3 pgrep -u gstest >/dev/null; }
  wait_for 60 gstest_gone || fail "deactlimit: gstest's processes live on on node 3: $(zt-node 3 pgrep -a -u gstest)"
  echo "deactlimit: the script timed out (summary $(field "$l" summary)), its group ended (t=$SECONDS s)" >&2
  stop_clients
}

# --- respond: a client that stops answering its responsiveness checks and answers again
respond_row() {
  local one=(--phases 1 --batch 0 --level 4 --vote approve) l
  client r2 2 join gr "${one[@]}" --instance 1
  wait_notice 30 r2 4 || fail "respond: node 2's joiner had no approval: $(cat "$work/cl.r2")"
  client r3 3 join gr "${one[@]}" --instance 1 --responsiveness 2,1
  wait_notice 30 r3 4 || fail "respond: node 3's joiner had no approval: $(cat "$work/cl.r3")"
  wait_for 60 notices_at_least r2 4 2 || fail "respond: node 2 did not hear of node 3's join"
  wait_notice 60 r3 0 || fail "respond: node 3's client had no check: $(cat "$work/cl.r3")"
  [ "$(field "$(notices r3 0 | head -1)" token)" = 1/1 ] || fail "respond: the first check: $(notices r3 0 | head -1)"
  signal_client USR2 r3
  wait_notice 60 r2 6 || fail "respond: no announcement at node 2: $(cat "$work/cl.r2")"
  l=$(notices r2 6 | head -1)
  [ "$(field "$l" summary)" = 0x40 ] && [ "$(field "$l" providers)" = "$(pid 3 1)" ] ||
    fail "respond: node 2's announcement of the silence: $l"
  grsv_has 3 "Supplicant responsiveness check timed out!" || fail "respond: node 3's daemon timed out no check"
  signal_client USR2 r3
  wait_for 60 notices_at_least r2 6 2 || fail "respond: no second announcement at node 2: $(notices r2 6)"
  l=$(notices r2 6 | sed -n 2p)
  [ "$(field "$l" summary)" = 0x80 ] && [ "$(field "$l" providers)" = "$(pid 3 1)" ] ||
    fail "respond: node 2's announcement of the answers: $l"
  [ "$(notice_count r2 6)" = 2 ] || fail "respond: node 2's announcements: $(notices r2 6)"
  echo "respond: 3.1 announced unresponsive (64) when silenced, responsive (128) when answering (t=$SECONDS s)" >&2
  stop_clients
}

failure_sections() {
  make_gstest
  local one=(--phases 1 --batch 0 --level 4 --vote approve) l n0 uid
  # The ctest's g1; after the join sections of --full, whose g1 has other attributes, gf.
  local g=g1
  [ "$mode" != --full ] || g=gf
  uid=$(zt-node 3 id -u gstest)
  [ "$uid" != 0 ] || fail "gstest is root on node 3"

  # --- fail: kill -9 of node 3's provider; node 2 leads the group
  client f2 2 join "$g" "${one[@]}" --instance 1
  wait_notice 30 f2 4 || fail "fail: node 2's joiner had no approval: $(cat "$work/cl.f2")"
  client f3 3 join "$g" "${one[@]}" --instance 1
  wait_notice 30 f3 4 || fail "fail: node 3's joiner had no approval: $(cat "$work/cl.f3")"
  wait_for 60 notices_at_least f2 4 2 || fail "fail: node 2 did not hear of node 3's join"
  signal_client KILL f3
  wait_for 30 more_leaves f2 0 || fail "fail: node 2's provider heard of no failure: $(cat "$work/cl.f2")"
  l=$(leave_notice f2)
  [ "$(bits "$l" 32)" = 32 ] && [ "$(field "$l" leave)" = 2 ] && [ "$(field "$l" changing)" = "$(pid 3 1)" ] &&
    [ "$(field "$l" providers)" = "$(pid 2 1)" ] || fail "fail: node 2's notification of the failure: $l"
  grsv_has 3 "$SENT_FAILURE" && grsv_has 2 "$(got_failure 3 "$g")" || fail "fail: node 3 sent the leader no failure request"
  grsv_has 2 "Build failure bcast for $g, failures:" || fail "fail: the leader built no failure broadcast"
  echo "fail: node 3's client killed, node 2 told GR_SV_PROVIDER_FAILURE (t=$SECONDS s)" >&2

  # --- goodbye: a client that says goodbye, then closes
  client y3 3 join "$g" "${one[@]}" --instance 2 --goodbye
  wait_notice 30 y3 4 || fail "goodbye: node 3's joiner had no approval: $(cat "$work/cl.y3")"
  n0=$(leave_count f2)
  signal_client USR1 y3
  wait_for 30 more_leaves f2 "$n0" || fail "goodbye: node 2 heard of no leave: $(cat "$work/cl.f2")"
  l=$(leave_notice f2)
  [ "$(field "$l" leave)" = 32 ] && [ "$(field "$l" changing)" = "$(pid 3 2)" ] ||
    fail "goodbye: node 2's notification of the goodbye: $l"
  echo "goodbye: node 3's client said goodbye, node 2 told GR_SV_PROVIDER_SAID_GOODBYE (t=$SECONDS s)" >&2

  # --- deact: a gstest client killed runs its script as gstest, in its directory
  # gd is two-phase with a short time limit that rejects, so a join that never votes
  # holds it: the failures meanwhile wait at the leader and are batched.
  local dof=(--phases 2 --batch 2 --level 4 --deact-on-failure --deact /tmp/t/deact.sh "${HOLD[@]}")
  client d2 2 join gd "${dof[@]}" --instance 1
  wait_notice 30 d2 4 || fail "deact: node 2's joiner had no approval: $(cat "$work/cl.d2")"
  gstest_client d3 3 join gd "${dof[@]}" --instance 1
  wait_notice 30 d3 4 || fail "deact: the gstest client had no approval: $(cat "$work/cl.d3")"
  n0=$(leave_count d2)
  signal_client KILL d3
  wait_for 30 runs_above 3 0 || fail "deact: node 3 ran no deactivate script"
  l=$(deact_runs 3 | tail -1)
  grep -q "^uid=$uid cwd=/tmp/t " <<<"$l" || fail "deact: the script ran as [$l], not gstest ($uid) in /tmp/t"
  [ "$(arg "$l" 1)" = 0 ] && [ "$(arg "$l" 3)" = gd ] && [ "$(arg "$l" 4)" = providerdied ] &&
    [ "$(numbers "$(arg "$l" 5)")" = 1 ] || fail "deact: the script's arguments: $l"
  wait_for 30 more_leaves d2 "$n0" || fail "deact: node 2 heard of no failure: $(cat "$work/cl.d2")"
  # Two local gstest clients killed together while a join holds the group: one failure
  # protocol, one run of the script through the proxy agent, for both instances.
  gstest_client da 3 join gd "${dof[@]}" --instance 2
  wait_notice 30 da 4 || fail "deact: gstest client da was not approved: $(cat "$work/cl.da")"
  gstest_client db 3 join gd "${dof[@]}" --instance 3
  wait_notice 30 db 4 || fail "deact: gstest client db was not approved: $(cat "$work/cl.db")"
  client dh 2 join gd "${dof[@]}" --instance 9 --vote none
  wait_notice 30 dh 3 || fail "deact: the held join had no phase 1: $(cat "$work/cl.dh")"
  n0=$(leave_count d2)
  zt-node 3 sh -c 'kill -9 $(cat /tmp/gsc.da.pid) $(cat /tmp/gsc.db.pid)'
  wait_notice 60 dh 5 || fail "deact: the held join was not rejected: $(cat "$work/cl.dh")"
  wait_for 30 more_leaves d2 "$n0" || fail "deact: node 2 heard of no failure of da and db: $(cat "$work/cl.d2")"
  l=$(leave_notice d2)
  [ "$(ids "$(field "$l" changing)")" = "$(ids "$(pid 3 2),$(pid 3 3)")" ] && [ "$(field "$l" leave)" = 2,2 ] ||
    fail "deact: the batched failure's notification: $l"
  wait_for 60 runs_above 3 1 || fail "deact: no script for da and db"
  sleep 1
  [ "$(deact_count 3)" = 2 ] || fail "deact: the script ran $(($(deact_count 3) - 1)) times for da and db: $(deact_runs 3)"
  l=$(deact_runs 3 | tail -1)
  [ "$(arg "$l" 4)" = providerdied ] && [ "$(numbers "$(arg "$l" 5)")" = "2 3" ] ||
    fail "deact: the proxy agent's run: $l"
  echo "deact: scripts as gstest (uid $uid) in its directory; da and db in one run [$(arg "$l" 5)] (t=$SECONDS s)" >&2
  stop_clients
  deact_limit_row

  # --- expel
  client e2 2 join ge "${one[@]}" --instance 1
  wait_notice 30 e2 4 || fail "expel: node 2's joiner had no approval: $(cat "$work/cl.e2")"
  gstest_client x3 3 join ge "${one[@]}" --instance 1 --deact /tmp/t/deact.sh
  gstest_client x4 3 join ge "${one[@]}" --instance 4 --deact /tmp/t/deact.sh
  wait_notice 30 x3 4 && wait_notice 30 x4 4 || fail "expel: node 3's joiners were not approved"
  # A one-phase expel of 3.1, deactivate phase 1, flag "hello": its script gets the flag.
  local runs
  runs=$(deact_count 3)
  client ep 2 expel ge 3.1 --deact-phase 1 --flag hello "${one[@]}" --instance 2
  wait_for 30 runs_above 3 "$runs" || fail "expel: the expelled client's script did not run: $(cat "$work/cl.ep")"
  l=$(deact_runs 3 | tail -1)
  grep -q "^uid=$uid " <<<"$l" && [ "$(arg "$l" 3)" = ge ] && [ "$(arg "$l" 4)" = hello ] && [ -z "$(arg "$l" 5)" ] ||
    fail "expel: the script's run: $l"
  expelled() { notices e2 4 | grep -q " changing=$(pid 3 1) .* leave=8 expel=1 flag=hello "; }
  wait_for 60 expelled || fail "expel: node 2's provider was not told of the expel: $(cat "$work/cl.e2")"
  l=$(notices e2 4 | grep " changing=$(pid 3 1) " | tail -1)
  [ "$(bits "$l" 544)" = 544 ] || fail "expel: the expel's notification lacks the expel and membership bits: $l"
  # Without a deactivate phase no script runs.
  runs=$(deact_count 3)
  client eq 2 expel ge 3.4 "${one[@]}" --instance 3
  wait_for 60 eval 'notices e2 4 | grep -q " changing=$(pid 3 4) .* leave=8 "' || fail "expel: 3.4 was not expelled: $(cat "$work/cl.e2")"
  sleep 1
  [ "$(deact_count 3)" = "$runs" ] || fail "expel: a script ran without a deactivate phase: $(deact_runs 3 | tail -1)"
  # Refused at the request, each with its delayed error, the daemon running on: a flag
  # with a NUL, deactivate phase 2 in a one-phase expel (both from gspeer client: the
  # library sends neither), an unknown target.
  local t want
  for t in "en:--flag-hex 68006c:$RC_BAD_FLAG" "e2p:--deact-phase 2:24" "eu:3.9:$RC_NO_PROVIDER"; do
    IFS=: read -r tag opts want <<<"$t"
    # shellcheck disable=SC2086
    case $opts in
      [0-9]*) client "$tag" 2 expel ge $opts "${one[@]}" --instance 5 ;;
      *) peer_client "$tag" 2 init --version 4 join ge --instance 5 --level 4 approved expel 2.1 $opts sleep 60 ;;
    esac
    wait_for 60 any_error "$tag" || fail "expel: $tag had no delayed error: $(cat "$work/cl.$tag")"
    [ "$(any_errors "$tag")" = "$want" ] || fail "expel: $tag's delayed error is [$(any_errors "$tag")], not $want"
    signal_client TERM "$tag"
  done
  [ "$(providers_of 2 ge)" -ge 2 ] && no_assert_logged 2 || fail "expel: node 2 after the refused expels: $(block 2 ge)"
  # A target at client level 1.
  client el 3 join ge --phases 1 --batch 0 --level 1 --vote approve --instance 6
  wait_notice 30 el 4 || fail "expel: the level-1 joiner was not approved: $(cat "$work/cl.el")"
  client ev 2 expel ge 3.6 "${one[@]}" --instance 7
  wait_for 60 has_error ev || fail "expel: the expel of a level-1 client had no delayed error: $(cat "$work/cl.ev")"
  [ "$(errors ev)" = 21 ] || fail "expel: the level-1 target's error is [$(errors ev)], not 21"
  signal_client TERM el
  # A rejected two-phase expel leaves its target: rx proposes to expel 2.1, r3 rejects
  # (its third vote: r3's own join, rx's join, then the expel).
  client r2 2 join gx --phases 2 --batch 0 --level 4 --vote approve --instance 1
  wait_notice 30 r2 4 || fail "expel: gx's first joiner was not approved: $(cat "$work/cl.r2")"
  client r3 3 join gx --phases 2 --batch 0 --level 4 --vote approve,approve,reject --instance 1
  wait_notice 30 r3 4 || fail "expel: gx's second joiner was not approved: $(cat "$work/cl.r3")"
  client rx 2 expel gx 2.1 --expel-phases 2 --phases 2 --batch 0 --level 4 --vote approve --instance 2
  wait_notice 60 rx 5 || fail "expel: the two-phase expel was not rejected: $(cat "$work/cl.rx")"
  [ "$(bits "$(notices rx 5 | tail -1)" 64)" = 64 ] || fail "expel: the rejection lacks the rejected bit: $(notices rx 5)"
  [ "$(providers_of 2 gx)" = 3 ] || fail "expel: gx after the rejected expel: $(block 2 gx)"
  ! grep -q "^notice type=4 .* leave=8 " "$work/cl.r3" || fail "expel: r3 heard of an expel: $(cat "$work/cl.r3")"
  echo "expel: 3.1 expelled with its script and flag, 3.4 without a script, bad requests refused, a rejected expel kept its target (t=$SECONDS s)" >&2
  stop_clients

  # --- attrs: the group attribute change
  client z2 2 join gz "${one[@]}" --instance 1
  wait_notice 30 z2 4 || fail "attrs: node 2's joiner had no approval: $(cat "$work/cl.z2")"
  client z3 3 join gz --phases 1 --batch 0 --level 3 --vote approve --instance 1
  wait_notice 30 z3 4 || fail "attrs: the level-3 joiner had no approval: $(cat "$work/cl.z3")"
  client za 2 join gz "${one[@]}" --instance 2 --change-attrs jf-limit=25
  wait_for 60 has_error za || fail "attrs: a change beside a level-3 provider had no delayed error: $(cat "$work/cl.za")"
  [ "$(errors za)" = 26 ] || fail "attrs: the change beside a level-3 provider gave [$(errors za)], not 26"
  signal_client TERM za
  signal_client TERM z3
  wait_for 60 providers_are 2 gz 1 || fail "attrs: gz kept [$(providers_of 2 gz)] providers"
  client z4 3 join gz "${one[@]}" --instance 4 --vote reject
  wait_notice 30 z4 4 || fail "attrs: node 3's joiner had no approval: $(cat "$work/cl.z4")"
  # Approved, one phase: the new time limit on both nodes, the group's own name kept
  # though the request named another (gspeer client's: the library sends no name).
  peer_client zb 2 init --version 4 join gz --instance 3 --level 4 approved change-attrs --jf-limit 25 --level 4 \
    --name bogus sleep 60
  changed_attrs() { notices "$1" 4 | grep -q " attrs=0/1/1/25/gz$"; }
  peer_attrs() { grep -q "^got APPROVED .* ATTRS=0/1/1/25/gz\( \|$\)" "$work/cl.zb"; }
  wait_for 60 peer_attrs || fail "attrs: zb was not told of the new attributes: $(cat "$work/cl.zb")"
  for t in z2 z4; do
    wait_for 60 changed_attrs "$t" || fail "attrs: $t was not told of the new attributes: $(cat "$work/cl.$t")"
  done
  [ "$(bits "$(notices z4 4 | grep ' attrs=' | tail -1)" 4096)" = 4096 ] || fail "attrs: no updated-attributes bit: $(notices z4 4)"
  # The proposer's part ends here: the group of z2 and z4 again.
  signal_client TERM zb
  wait_for 60 providers_are 2 gz 2 || fail "attrs: gz kept [$(providers_of 2 gz)] providers after zb's end"
  # A join must now name the new time limit, at either node.
  client zo 3 join gz "${one[@]}" --instance 5 --time-limit 30
  client zn 3 join gz "${one[@]}" --instance 6 --time-limit 25
  wait_for 60 has_error zo || fail "attrs: a join with the old attributes was not refused: $(cat "$work/cl.zo")"
  [ "$(errors zo)" = 13 ] || fail "attrs: the old attributes' join gave [$(errors zo)], not 13"
  wait_notice 30 zn 4 || fail "attrs: a join with the new attributes was not approved: $(cat "$work/cl.zn")"
  # Rejected, two phases (z4 rejects): the attributes stay.
  client zr 2 join gz "${one[@]}" --instance 7 --time-limit 25 --change-attrs phases=2,jf-limit=20
  wait_notice 60 zr 5 || fail "attrs: the two-phase change was not rejected: $(cat "$work/cl.zr")"
  [ "$(bits "$(notices zr 5 | tail -1)" 8192)" = 8192 ] || fail "attrs: no rejected-attributes bit: $(notices zr 5)"
  client zk 3 join gz "${one[@]}" --instance 8 --time-limit 25
  wait_notice 30 zk 4 || fail "attrs: after the rejection the group does not take its old attributes: $(cat "$work/cl.zk")"
  echo "attrs: refused beside a level-3 provider, approved on both nodes with the group's name, a rejection kept them (t=$SECONDS s)" >&2
  stop_clients

  # --- announce: a provider that misses a two-phase vote's time limit (node 3's, on the
  # third join; the default vote approves it)
  local ann=(--phases 2 --batch 0 --level 4 --time-limit 6)
  client a2 2 join gn "${ann[@]}" --vote approve --instance 1
  wait_notice 30 a2 4 || fail "announce: node 2's joiner had no approval: $(cat "$work/cl.a2")"
  client a3 3 join gn "${ann[@]}" --vote approve,none --instance 1
  wait_notice 30 a3 4 || fail "announce: node 3's joiner had no approval: $(cat "$work/cl.a3")"
  # The announcement's construction is a debug line (level 0x1000): the leader's trace
  # mask takes it while the third join runs.
  zt-node 2 gstracemask -s grsv -a 0x1E1F >/dev/null || fail "announce: node 2 took no trace mask"
  client a4 2 join gn "${ann[@]}" --vote approve --instance 2
  wait_notice 30 a2 6 || fail "announce: no announcement at node 2: $(cat "$work/cl.a2")"
  zt-node 2 gstracemask -s grsv -a 0xE1F >/dev/null || fail "announce: node 2 took no trace mask"
  l=$(notices a2 6)
  [ "$(notice_count a2 6)" = 1 ] && [ "$(field "$l" providers)" = "$(pid 3 1)" ] && [ "$(field "$l" summary)" = 0x10 ] ||
    fail "announce: node 2's announcements: $l"
  grsv_has 2 "Constucted an announcement (time limit exceeded) protocol!" || fail "announce: the leader made no announcement"
  wait_notice 30 a4 4 || fail "announce: the third join was not approved by default: $(cat "$work/cl.a4")"
  echo "announce: 3.1 announced once for its missed time limit (t=$SECONDS s)" >&2

  respond_row

  # --- hostfail (last): node 3 cut off the switch
  client h2 2 join gh "${one[@]}" --instance 1
  wait_notice 30 h2 4 || fail "hostfail: node 2's joiner had no approval: $(cat "$work/cl.h2")"
  # Node 1's provider keeps a second node in the group: the leader broadcasts the failure.
  client h1 1 join gh "${one[@]}" --instance 1
  wait_for 30 notices_at_least h2 4 2 || fail "hostfail: node 2 did not hear of node 1's join"
  client h3 3 join gh "${one[@]}" --instance 1
  wait_for 30 notices_at_least h2 4 3 || fail "hostfail: node 2 did not hear of node 3's join"
  local requests sent
  requests=$(grsv_count 2 "$(got_failure 3 gh)") sent=$(grsv_count 3 "$SENT_FAILURE")
  zt-cut 3
  wait_for 60 more_leaves h2 0 || fail "hostfail: node 2's provider heard of no failure: $(cat "$work/cl.h2")"
  l=$(leave_notice h2)
  [ "$(field "$l" leave)" = 4 ] && [ "$(field "$l" changing)" = "$(pid 3 1)" ] || fail "hostfail: node 2's notification: $l"
  grsv_log 2 | grep -F "Build failure bcast for gh, failures:" | tail -1 | grep -qF "(3/1)" ||
    fail "hostfail: the leader's failure broadcast: $(grsv_log 2 | grep -F "Build failure bcast for gh")"
  [ "$(grsv_count 2 "$(got_failure 3 gh)")" = "$requests" ] && [ "$(grsv_count 3 "$SENT_FAILURE")" = "$sent" ] ||
    fail "hostfail: node 3 sent a failure request for the cut"
  echo "hostfail: node 3 cut, node 2 told GR_SV_HOST_FAILURE with no request (t=$SECONDS s)" >&2
  stop_clients
}

# --- churn (--full): joins, leaves, goodbyes and failures of one group, round after round
churn() {
  local round tag k kept=0 rounds=40
  client c0 2 join gc --phases 1 --batch 3 --level 4 --vote approve --instance 100
  wait_notice 30 c0 4 || fail "churn: the anchor was not approved: $(cat "$work/cl.c0")"
  for round in $(seq 1 "$rounds"); do
    k=$((2 + round % 2)) tag=c$round
    client "$tag" "$k" join gc --phases 1 --batch 3 --level 4 --vote approve --instance "$round" --goodbye
    wait_notice 30 "$tag" 4 || fail "churn: round $round's joiner was not approved: $(cat "$work/cl.$tag")"
    case $((round % 4)) in
      0) signal_client KILL "$tag" ;;
      1) signal_client TERM "$tag" ;;
      2) signal_client USR1 "$tag" ;;
      3) kept=$((kept + 1)) ;;
    esac
  done
  wait_for 60 providers_are 2 gc $((kept + 1)) ||
    fail "churn: gc holds [$(providers_of 2 gc)] providers, not $((kept + 1))"
  local reasons
  reasons=$(notices c0 4 | sed -n 's/.* leave=\([0-9,]*\) .*/\1/p' | tr ',' '\n' | sed '/^$/d' | sort -n | uniq -c |
    awk '{printf "%s:%s ", $2, $1}')
  [ "$(notices c0 4 | sed -n 's/.* leave=\([0-9,]*\) .*/\1/p' | tr ',' '\n' | sed '/^$/d' | wc -l)" = $((rounds - kept)) ] ||
    fail "churn: the anchor heard of leaves [$reasons], not $((rounds - kept))"
  echo "churn: $rounds joiners, $kept kept, leaves by reason [$reasons] (t=$SECONDS s)" >&2
  stop_clients
}

# held_client TAG K ARGS...: client, its standard input a fifo on the node, written by
# to_client TAG TEXT (held open, so the client never sees its end).
held_client() {
  local tag=$1 k=$2
  shift 2
  zt-node "$k" sh -c 'rm -f "/tmp/gsc.$0.in"; mkfifo "/tmp/gsc.$0.in"; exec 3<>"/tmp/gsc.$0.in"
    echo $$ >"/tmp/gsc.$0.pid"; exec "$@" <&3' "$tag" "$CLIENT" "$@" >"$work/cl.$tag" 2>&1 &
  CLIENTS[$tag]=$k
}
to_client() { zt-node "${CLIENTS[$1]}" sh -c 'echo "$1" >"/tmp/gsc.$0.in"' "$1" "$2"; }
# tokens TAG...: the token of each client's last approval, one a line.
last_tokens() {
  local tag
  for tag in "$@"; do field "$(notices "$tag" 4 | tail -1)" token; done | sort -u
}
# counts_balanced K: node K's gscounts shows as many protocols and votes destructed as made.
counts_balanced() {
  local l label
  l=$(zt-node "$1" gscounts -s grsv)
  for label in "Virtual protocols (SVProtocol) ...... [" "Client votes (SVote) ................ ["; do
    grep -F "$label" <<<"$l" | grep -qE '\[([0-9]+)\]/\[\1\]' || return 1
  done
}
# group_idle K: node K's gsgroups shows v1 inserted and idle (primed by the joins'
# broadcasts on every daemon) with its three providers, one of them local, and the state
# value node 3's vote proposed; on the leader (node 1) its protocol manager counted the
# three joins.
group_idle() {
  local l
  l=$(zt-node "$1" gsgroups -l -s grsv -a v1)
  grep -qF "Group name [v1]" <<<"$l" && grep -qF " counts: (prov/localprov/subs) [3/1/0]" <<<"$l" &&
    grep -qxF "group state[Inserted |Idle |]" <<<"$l" && grep -qF 'Group state value[2] "v3"' <<<"$l" || return 1
  [ "$1" != 1 ] || grep -qF "join count: executed/approved/rejected[3/3/0]" <<<"$l"
}
votes_section() {
  local two=(--phases 2 --batch 1 --level 3 --instance 1) tag l
  # --- votes: two-phase joins of v1, voting continue then approve, from nodes 1 and 2
  client v1 1 join v1 "${two[@]}" --vote continue,approve
  wait_notice 30 v1 4 || fail "votes: node 1's joiner was not approved: $(cat "$work/cl.v1")"
  [ "$(notice_count v1 3)" = 2 ] || fail "votes: node 1's joiner had $(notice_count v1 3) phase notifications"
  [ "$(field "$(notices v1 4)" summary)" = 0x1 ] || fail "votes: node 1's approval: $(notices v1 4)"
  client v2 2 join v1 "${two[@]}" --vote continue,approve
  wait_notice 30 v2 4 || fail "votes: node 2's joiner was not approved: $(cat "$work/cl.v2")"
  wait_for 60 notices_at_least v1 4 2 || fail "votes: node 1's provider did not hear of node 2's join"
  for tag in v1 v2; do
    [ "$(notice_count $tag 3)" = "$([ $tag = v1 ] && echo 4 || echo 2)" ] ||
      fail "votes: $tag had $(notice_count $tag 3) phase notifications: $(cat "$work/cl.$tag")"
    [ "$(field "$(notices $tag 4 | tail -1)" summary)" = 0x1 ] || fail "votes: $tag's approval: $(notices $tag 4 | tail -1)"
  done
  [ "$(last_tokens v1 v2 | wc -l)" = 1 ] && [ -n "$(last_tokens v1 v2)" ] ||
    fail "votes: the members' approvals carry tokens [$(last_tokens v1 v2)]"
  # Node 3's joiner holds its phase-2 vote; the group waits until it votes on its input.
  held_client v3 3 join v1 "${two[@]}" --vote continue,none
  wait_for 30 notices_at_least v3 3 2 || fail "votes: node 3's joiner had no phase 2: $(cat "$work/cl.v3")"
  wait_for 60 notices_at_least v1 3 6 || fail "votes: node 1's provider had no phase 2 of node 3's join"
  ! has_notice v3 4 || fail "votes: node 3's join was decided without its vote"
  # The voting displays while node 3's vote is owed: the global part on the leader only.
  l=$(zt-node 1 gsvote -s grsv -a v1)
  grep -qF "GL in phase [2] of n-phase protocol of type" <<<"$l" && grep -qF "Number of nodes in group: 3" <<<"$l" ||
    fail "votes: the leader's gsvote: $l"
  l=$(zt-node 2 gsvote -s grsv -a v1)
  grep -qF "Not GL in phase [2]" <<<"$l" && ! grep -qF "Global voting data" <<<"$l" || fail "votes: node 2's gsvote: $l"
  # Its vote proposes a state value, which the approval applies.
  to_client v3 "vote approve --state v3"
  wait_notice 30 v3 4 || fail "votes: node 3's vote on its input did not decide: $(cat "$work/cl.v3")"
  for tag in v1 v2; do
    wait_for 60 notices_at_least $tag 4 "$([ $tag = v1 ] && echo 3 || echo 2)" || fail "votes: $tag did not hear of node 3's join"
  done
  for tag in v1 v2 v3; do
    l=$(notices $tag 4 | tail -1)
    [ "$(field "$l" summary)" = 0x1 ] || fail "votes: $tag's approval of node 3's join: $l"
    [ "$(ids "$(field "$l" providers)")" = "$(ids "$(pid 1 1),$(pid 2 1),$(pid 3 1)")" ] ||
      fail "votes: $tag's approval lists [$l]"
    [ "$(field "$l" state)" = 7633 ] && [ "$(bits "$l" 128)" = 128 ] ||
      fail "votes: $tag's approval lacks the state value node 3 voted: $l"
  done
  [ "$(last_tokens v1 v2 v3 | wc -l)" = 1 ] || fail "votes: the approvals carry tokens [$(last_tokens v1 v2 v3)]"
  # The group's status block once it is idle, then every vote and protocol made is gone.
  for k in 1 2 3; do
    wait_for 60 group_idle $k || fail "votes: node $k's gsgroups: $(zt-node $k gsgroups -l -s grsv -a v1)"
  done
  for k in 1 2 3; do
    wait_for 60 counts_balanced $k || fail "votes: node $k's gscounts: $(zt-node $k gscounts -s grsv)"
  done
  echo "votes: passed (t=$SECONDS s)" >&2
  stop_clients
}

# group_tokens K NAME: the protocol tokens node K's gsgroups shows for group NAME, one a line.
group_tokens() { zt-node "$1" gsgroups -l -s grsv -a "$2" | grep -o 'ProtocolToken\[[0-9]*/[0-9-]*\]' | sort -u; }
state_section() {
  local two=(--phases 2 --batch 1 --level 3 --instance 1) tag l token k g
  # --- state: node 2's provider proposes a two-phase state value, then a message
  held_client s1 1 join s1 "${two[@]}"
  wait_notice 30 s1 4 || fail "state: node 1's joiner was not approved: $(cat "$work/cl.s1")"
  held_client s2 2 join s1 "${two[@]}"
  wait_notice 30 s2 4 || fail "state: node 2's joiner was not approved: $(cat "$work/cl.s2")"
  wait_for 60 notices_at_least s1 4 2 || fail "state: node 1's provider did not hear of node 2's join"
  to_client s2 "state abc --phases 2"
  stored() { grep -q " state=616263 " <<<"$(notices "$1" 4)"; }
  for tag in s1 s2; do
    wait_for 30 stored $tag || fail "state: $tag heard no approval with the value: $(cat "$work/cl.$tag")"
    grep -q " state=616263 " <<<"$(notices $tag 3)" || fail "state: $tag heard no phase with the value: $(cat "$work/cl.$tag")"
    l=$(grep " state=616263 " <<<"$(notices $tag 4)")
    [ "$(wc -l <<<"$l")" = 1 ] && [ "$(bits "$l" 128)" = 128 ] || fail "state: $tag's approval: $l"
  done
  token=$(field "$(notices s1 4 | tail -1)" token)
  [ "$(field "$(notices s2 4 | tail -1)" token)" = "$token" ] || fail "state: the approvals carry tokens [$(last_tokens s1 s2)]"
  for k in 1 2; do
    [ "$(group_tokens $k s1)" = "ProtocolToken[$token]" ] || fail "state: node $k's gsgroups tokens [$(group_tokens $k s1)], not $token"
  done
  # A provider message in the group's two phases: its first phase carries it.
  to_client s2 "pbm hello"
  sent() { grep -q "^notice .* pbm=68656c6c6f " "$work/cl.$1"; }
  for tag in s1 s2; do
    wait_for 30 sent $tag || fail "state: $tag did not hear the message: $(cat "$work/cl.$tag")"
  done
  # Node 3's daemon, new to the group, learns the providers and the state from the join.
  held_client s3 3 join s1 "${two[@]}"
  wait_notice 30 s3 4 || fail "state: node 3's joiner was not approved: $(cat "$work/cl.s3")"
  g=$(zt-node 3 gsgroups -l -s grsv -a s1)
  grep -qF 'Group state value[3] "abc"' <<<"$g" && grep -qF " counts: (prov/localprov/subs) [3/1/0]" <<<"$g" ||
    fail "state: node 3's gsgroups: $g"
  [ "$(ids "$(field "$(notices s3 4 | tail -1)" providers)")" = "$(ids "$(pid 1 1),$(pid 2 1),$(pid 3 1)")" ] ||
    fail "state: node 3's approval lists [$(notices s3 4 | tail -1)]"
  # A join that asks for another time limit is refused.
  client s4 3 join s1 --phases 2 --batch 1 --level 3 --instance 2 --time-limit 9
  wait_notice 30 s4 2 || fail "state: the join with another time limit was not refused: $(cat "$work/cl.s4")"
  [ "$(field "$(notices s4 2)" rc)" = 13 ] || fail "state: the refusal: $(notices s4 2)"
  # Node 3's provider leaves of its own will, in the group's two phases: the others hear
  # it leaving (reason 1), then the group without it.
  to_client s3 "leave --code 7"
  gone() { [ "$(ids "$(field "$(notices "$1" 4 | tail -1)" providers)")" = "$(ids "$(pid 1 1),$(pid 2 1)")" ]; }
  for tag in s1 s2; do
    wait_for 30 gone $tag || fail "state: $tag did not hear node 3's provider leave: $(cat "$work/cl.$tag")"
    l=$(notices $tag 3 | tail -1)
    [ "$(field "$l" changing)" = "$(pid 3 1)" ] && [ "$(field "$l" leave)" = 1 ] || fail "state: $tag's leave phase: $l"
  done
  for k in 1 2 3; do
    wait_for 60 counts_balanced $k || fail "state: node $k's gscounts: $(zt-node $k gscounts -s grsv)"
  done
  echo "state: passed (t=$SECONDS s)" >&2
  stop_clients
}

# leader_cut SECTION G V HOW: G joined two-phase from node V (so led by it), then from W,
# the other of nodes 2 and 3, then from node 1; W's provider proposes "x" in two phases,
# node 1's holds its vote; node V cut off (HOW: zt-cut V, or partition of V from 1 and W;
# node 1, the name server, is never cut): W leads G by failure, and once node 1 votes both
# survivors hear x approved with GR_SV_PROVIDER_FAILED (32). The clients are left running.
leader_cut() {
  local sec=$1 g=$2 v=$3 how=$4 w=$((5 - $3)) two=(--phases 2 --batch 1 --level 3 --instance 1) tag
  held_client "${g}v" "$v" join "$g" "${two[@]}"
  wait_notice 30 "${g}v" 4 || fail "$sec: node $v's $g joiner was not approved: $(cat "$work/cl.${g}v")"
  held_client "${g}w" "$w" join "$g" "${two[@]}"
  wait_notice 30 "${g}w" 4 || fail "$sec: node $w's $g joiner was not approved: $(cat "$work/cl.${g}w")"
  # Its own join's phase approved, then it holds its vote on the next.
  held_client "${g}a" 1 join "$g" "${two[@]}" --vote approve,none
  wait_notice 30 "${g}a" 4 || fail "$sec: node 1's $g joiner was not approved: $(cat "$work/cl.${g}a")"
  for tag in "${g}v" "${g}w"; do
    wait_for 60 notices_at_least "$tag" 4 "$([ "$tag" = "${g}v" ] && echo 3 || echo 2)" ||
      fail "$sec: $tag did not hear node 1's join"
  done
  to_client "${g}w" "state x --phases 2"
  proposed() { notices "$1" 3 | grep -q " state=78 "; }
  for tag in "${g}a" "${g}v" "${g}w"; do
    wait_for 30 proposed "$tag" || fail "$sec: $tag heard no phase of x: $(cat "$work/cl.$tag")"
  done
  case $how in
    zt-cut) zt-cut "$v" ;;
    partition) partition "$v" "1 $w" ;;
  esac
  by_failure() { grep -qF "I am Group Leader [due to failure]!" <<<"$(zt-node "$w" gsgroups -l -s grsv -a "$g")"; }
  wait_for 60 by_failure || fail "$sec: node $w does not lead $g by failure: $(zt-node "$w" gsgroups -l -s grsv -a "$g")"
  to_client "${g}a" "vote approve"
  # The approval of x with GR_SV_PROVIDER_FAILED (32): node V's provider went with its node.
  decided() {
    local x
    while read -r x; do
      [ -z "$x" ] || [ "$(($(field "$x" summary) & 32))" != 32 ] || return 0
    done <<<"$(notices "$1" 4 | grep " state=78 ")"
    return 1
  }
  for tag in "${g}a" "${g}w"; do
    wait_for 60 decided "$tag" || fail "$sec: $tag heard no approval of x after the cut: $(cat "$work/cl.$tag")"
  done
}

# --- leader: a client's subscription, a source group's reflection, a leave
leader_section() {
  local two=(--phases 2 --batch 1 --level 3 --instance 1) tag l order
  held_client g2a 2 join g2 "${two[@]}"
  wait_notice 30 g2a 4 || fail "leader: node 2's g2 joiner was not approved: $(cat "$work/cl.g2a")"
  held_client g2b 3 join g2 "${two[@]}"
  wait_notice 30 g2b 4 || fail "leader: node 3's g2 joiner was not approved: $(cat "$work/cl.g2b")"
  wait_for 60 notices_at_least g2a 4 2 || fail "leader: node 2's provider did not hear of node 3's join"
  order=$(field "$(notices g2a 4 | tail -1)" providers)
  [ "$order" = "$(pid 2 1),$(pid 3 1)" ] || fail "leader: g2's providers in the leader's order [$order]"
  # Node 1 serves no g2: its subscription makes the group, which the leader primes.
  client sub 1 subscribe g2
  wait_notice 30 sub 7 || fail "leader: the subscriber heard nothing: $(cat "$work/cl.sub")"
  sleep 1
  l=$(notices sub 7)
  # GR_SV_SUBSCRIPTION_STATE | GR_SV_SUBSCRIPTION_MEMBERSHIP
  [ "$(notice_count sub 7)" = 1 ] && [ "$(field "$l" providers)" = "$order" ] && [ "$(field "$l" changed)" = 0x9 ] ||
    fail "leader: the subscription notices: $(cat "$work/cl.sub")"
  grep -qF " counts: (prov/localprov/subs) [2/0/1]" <<<"$(zt-node 1 gsgroups -l -s grsv -a g2)" ||
    fail "leader: node 1's gsgroups: $(zt-node 1 gsgroups -l -s grsv -a g2)"
  echo "leader: node 1's subscription to g2 lists $order (t=$SECONDS s)" >&2

  # t2 names g2 its source group: each new state value of g2 is reflected into it.
  held_client t2a 2 join t2 "${two[@]}" --source g2 --refl-phases 2
  wait_notice 30 t2a 4 || fail "leader: node 2's t2 joiner was not approved: $(cat "$work/cl.t2a")"
  held_client t2b 3 join t2 "${two[@]}" --source g2 --refl-phases 2
  wait_notice 30 t2b 4 || fail "leader: node 3's t2 joiner was not approved: $(cat "$work/cl.t2b")"
  wait_for 60 notices_at_least t2a 4 2 || fail "leader: node 2's t2 provider did not hear of node 3's join"
  to_client g2a "state y"
  # A phase notice with GR_SV_REFLECTED_SOURCE_STATE_VALUE (256).
  reflected() {
    local x
    while read -r x; do [ -z "$x" ] || [ "$(bits "$x" 256)" != 256 ] || return 0; done <<<"$(notices "$1" 3)"
    return 1
  }
  for tag in t2a t2b; do
    wait_for 30 reflected $tag || fail "leader: $tag heard no reflection of g2's state: $(cat "$work/cl.$tag")"
  done
  for tag in g2a g2b; do
    wait_for 30 eval "notices $tag 4 | grep -q ' state=79 '" || fail "leader: $tag heard no approval of y: $(cat "$work/cl.$tag")"
  done
  echo "leader: g2's state y reflected into t2 on nodes 2 and 3 (t=$SECONDS s)" >&2

  # Node 3's g2 provider leaves: the group's other provider hears it (GR_SV_PROVIDER_LEAVE),
  # the subscriber a delta leave (GR_SV_SUBSCRIPTION_DELTA_LEAVE, 4; no reason: those go
  # to subscribers for adapters alone).
  local subs
  subs=$(notice_count sub 7)
  to_client g2b "leave"
  left() { [ "$(field "$(notices "$1" "$2" | tail -1)" providers)" = "$(pid 2 1)" ]; }
  wait_for 30 left g2a 4 || fail "leader: g2a did not hear node 3's provider leave: $(cat "$work/cl.g2a")"
  l=$(notices g2a 4 | tail -1)
  [ "$(field "$l" changing)" = "$(pid 3 1)" ] && [ "$(field "$l" leave)" = 1 ] || fail "leader: g2a's leave notice: $l"
  wait_for 30 left sub 7 || fail "leader: the subscriber did not hear node 3's provider leave: $(cat "$work/cl.sub")"
  l=$(notices sub 7 | tail -1)
  [ "$(field "$l" changing)" = "$(pid 3 1)" ] && [ "$(bits "$l" 4)" = 4 ] || fail "leader: the subscriber's leave notice: $l"
  [ "$(notice_count sub 7)" -gt "$subs" ] || fail "leader: the subscriber heard no leave"
  # t2's provider on node 3 has no source provider left there: it is cast out
  # (GR_SV_SOURCE_PROVIDER_LEAVE).
  cast_out() { notices t2a 4 | grep -q " providers=$(pid 2 1) changing=$(pid 3 1) .* leave=16 "; }
  wait_for 30 cast_out || fail "leader: node 2's t2 provider did not hear node 3's cast out (16): $(cat "$work/cl.t2a")"
  echo "leader: node 3's g2 provider left, node 2 and the subscriber told, node 3's t2 provider cast out (t=$SECONDS s)" >&2
  for k in 1 2 3; do
    wait_for 60 counts_balanced $k || fail "leader: node $k's gscounts: $(zt-node $k gscounts -s grsv)"
  done
  stop_clients

  # A joiner off the leader whose client ends once its join reached the leader: its daemon
  # withdraws only a join still unsent, so the join goes on at the leader with no vote
  # of its joiner's to come, and the time limit's default rejects it; no provider of it
  # is left on either daemon, no protocol or vote either.
  local limit=(--phases 2 --batch 1 --level 3 "${HOLD[@]}") queued
  held_client qa 2 join gq "${limit[@]}" --instance 1
  wait_notice 30 qa 4 || fail "leader: node 2's gq anchor was not approved: $(cat "$work/cl.qa")"
  client qh 2 join gq "${limit[@]}" --instance 2 --vote none
  wait_notice 30 qh 3 || fail "leader: the held gq join had no phase 1: $(cat "$work/cl.qh")"
  queued=$(grsv_count 2 "Adding a join protocol, now have [")
  client qk 3 join gq "${limit[@]}" --instance 1
  wait_for 30 grsv_more 2 "Adding a join protocol, now have [" "$queued" || fail "leader: node 3's gq join never reached the leader"
  ! has_notice qh 5 || fail "leader: the hold ended before node 3's join was queued: $(cat "$work/cl.qh")"
  signal_client KILL qk
  wait_notice 60 qh 5 || fail "leader: the held gq join was not rejected at its time limit: $(cat "$work/cl.qh")"
  anchor_alone() {
    grep -qF " counts: (prov/localprov/subs) [1/1/0]" <<<"$(zt-node 2 gsgroups -l -s grsv -a gq)" &&
      ! grep -qE " counts: \(prov/localprov/subs\) \[([2-9]|[0-9]/[1-9])" <<<"$(zt-node 3 gsgroups -l -s grsv -a gq)"
  }
  # Node 3's join, run after the hold, waits its time limit for the vote its dead client owes.
  wait_for 60 anchor_alone || fail "leader: gq after node 3's ended joiner: node 2 [$(zt-node 2 gsgroups -l -s grsv -a gq)]" \
    "node 3 [$(zt-node 3 gsgroups -l -s grsv -a gq)]"
  [ "$(ids "$(field "$(notices qa 4 | tail -1)" providers)")" = "$(pid 2 1)" ] || fail "leader: the gq anchor's last approval: $(notices qa 4 | tail -1)"
  for k in 2 3; do
    wait_for 60 counts_balanced $k || fail "leader: node $k's gscounts after gq: $(zt-node $k gscounts -s grsv)"
  done
  echo "leader: node 3's joiner ended after its join reached the leader: the join ran out, no provider of it left (t=$SECONDS s)" >&2
  stop_clients

  # --- last: the leader's node cut while a two-phase state change waits for a vote
  leader_cut leader l1 2 zt-cut
  echo "leader: node 2 cut, node 3 led l1 by failure, x approved with the provider failure (t=$SECONDS s)" >&2
  echo "leader: passed (t=$SECONDS s)" >&2
  stop_clients
}

# --- clients: the installed grsvd serves its clients itself
# display K CMD...: node K's display, read whole.
display() {
  local k=$1
  shift
  zt-node "$k" "$@" -s grsv
}
display_has() { grep -qxF -- "$3" <<<"$(display "$1" $2)"; }
# counts_equal K LABEL: node K's gscounts line LABEL shows as many destructed as constructed.
counts_equal() { grep -F -- "$2" <<<"$(zt-node "$1" gscounts -s grsv)" | grep -qE '\[([0-9]+)\]/\[\1\]'; }
# installed_up SECTION: the installed grsvd started on nodes 1 to 3 with the daemon's own
# user check (the empty value), the socket open to every user; the domain formed and
# every daemon accepting its clients.
installed_up() {
  local k
  export GRSV_ENV="QGSD_AUTH_BY_DAEMON=${GRSV_ENV:+ $GRSV_ENV}"
  start_grsv "1 2 3"
  grsv_wait 60 1 "$(entering 7 kBecomeNS)" || fail "$1: node 1 did not become the name server"
  for k in 2 3; do
    grsv_wait 30 "$k" "$(entering 6 kCertain)" || fail "$1: node $k is not certain"
  done
  for k in 1 2 3; do
    grsv_wait 30 "$k" "Now begin to accept the client connections." || fail "$1: node $k opened no socket"
  done
}
clients_section() {
  local two=(--phases 2 --batch 0 --level 4 --instance 1) k out rc before label
  installed_up clients

  client c1a 1 join c1 "${two[@]}"
  wait_notice 30 c1a 4 || fail "clients: node 1's joiner was not approved: $(cat "$work/cl.c1a")"
  client c1b 2 join c1 "${two[@]}"
  wait_notice 30 c1b 4 || fail "clients: node 2's joiner was not approved: $(cat "$work/cl.c1b")"
  out=$(display 1 gsclients)
  grep -qxF "Client Control layer summary:" <<<"$out" && grep -qxF "  Number of clients connected: 1" <<<"$out" ||
    fail "clients: node 1's gsclients: $out"
  out=$(display 1 gsgroups -a c1)
  grep -qF "Group name [c1] " <<<"$out" || fail "clients: node 1's gsgroups -a c1: $out"
  out=$(display 1 gsvotec -a c1)
  grep -qxF "Group Name: c1" <<<"$out" && grep -qxF " GL Node: 1 (I am GL)" <<<"$out" ||
    fail "clients: node 1's gsvotec -a c1: $out"
  display_has 2 "gsvotec -a c1" " GL Node: 1 (I am not GL)" || fail "clients: node 2's gsvotec -a c1: $(display 2 gsvotec -a c1)"
  out=$(display 1 gsstatusc)
  grep -qxF "Number of local clients: 1" <<<"$out" &&
    grep -qxF "PIDs: $(zt-node 1 cat /tmp/gsc.c1a.pid)(gsd_client) " <<<"$out" || fail "clients: node 1's gsstatusc: $out"
  echo "clients: c1 joined from nodes 1 and 2, the displays show them (t=$SECONDS s)" >&2

  # A user outside grsvuser: end of file before the daemon's first notice; let in once the
  # group takes it and the daemon's caches are emptied.
  zt-node 3 sh -c 'id -u gstest >/dev/null 2>&1 || useradd -M gstest; mkdir -p /tmp/t && chmod 1777 /tmp/t' ||
    fail "clients: no user gstest on node 3"
  ! zt-node 3 id -nG gstest | grep -qw grsvuser || fail "clients: gstest is in grsvuser already"
  rc=0
  zt-node 3 sh -c 'cd /tmp/t && exec setpriv --reuid=gstest --regid=gstest --init-groups timeout 60 "$0" join c2 \
    --phases 1 --batch 0 --level 4 --instance 1' "$CLIENT" >"$work/cl.outside" 2>&1 || rc=$?
  [ "$rc" = 2 ] || fail "clients: gstest outside grsvuser: gsd_client ended with $rc: $(cat "$work/cl.outside")"
  grep -qF "gr_sv_setup: the group services daemon closed the connection on /var/ha/soc/grsvdsocket: before " \
    "$work/cl.outside" || fail "clients: gstest outside grsvuser was not told why: $(cat "$work/cl.outside")"
  zt-node 3 gpasswd -a gstest grsvuser >/dev/null || fail "clients: gpasswd"
  zt-node 3 /usr/lib/zt-test/tpsvrefresh grsv >/dev/null || fail "clients: tpsvrefresh grsv"
  gstest_client c2 3 join c2 --phases 1 --batch 0 --level 4 --instance 1
  wait_notice 30 c2 4 || fail "clients: gstest in grsvuser was not approved: $(cat "$work/cl.c2")"
  echo "clients: gstest refused outside grsvuser, served once in it (t=$SECONDS s)" >&2

  # Node 2's client killed: node 1's provider hears of the provider's failure.
  before=$(notice_count c1a 4)
  signal_client 9 c1b
  failed() { notices c1a 4 | tail -n +$((before + 1)) | grep -q " leave=2 "; }
  wait_for 30 failed || fail "clients: node 1's provider heard no failure: $(cat "$work/cl.c1a")"
  for label in "Messages from clients (SSuppMessage)  [" "Client Notifications (SSuppNotice) .. ["; do
    for k in 1 2 3; do
      wait_for 60 counts_equal "$k" "$label" || fail "clients: node $k's gscounts: $(zt-node "$k" gscounts -s grsv)"
    done
  done
  echo "clients: node 2's client killed, leave reason 2 at node 1; the counts balanced (t=$SECONDS s)" >&2
  stop_clients
}

# --- the library section: clients on the installed header and libraries
PROBE=/usr/lib/zt-test/gr_sv_probe
PROBE_NT=/usr/lib/zt-test/gr_sv_probe_nt
# probe TAG K PROGRAM ARGS...: as held_client, PROGRAM in gsd_client's place (to_client
# writes its commands); the daemon's socket as tools/run makes it.
probe() {
  local tag=$1 k=$2
  shift 2
  zt-node "$k" sh -c 'rm -f "/tmp/gsc.$0.in"; mkfifo "/tmp/gsc.$0.in"; exec 3<>"/tmp/gsc.$0.in"
    echo $$ >"/tmp/gsc.$0.pid"
    exec env -u HA_DOMAIN_NAME -u HA_SYSPAR_NAME QGSD_SUPP_SOCK=/var/ha/soc/grsvdsocket GR_SV_SUBSYS=grsv "$@" <&3' \
    "$tag" "$@" >"$work/cl.$tag" 2>&1 &
  CLIENTS[$tag]=$k
}
# cbs TAG TYPE [PROTO]: the probe's callback lines of that type (and protocol), in order.
cbs() { grep "^cb type=$2 ${3:+proto=$3 }" "$work/cl.$1" || true; }
cb_count() { cbs "$@" | wc -l; }
cbs_at_least() { [ "$(cb_count "$1" "$2" "$3")" -ge "$4" ]; }
# refused TAG: the probe's lines of calls it had refused (a vote, a proposal, a send).
refused() { grep -E '^(vote|state|send|unknown) ' "$work/cl.$1" || true; }
library_section() {
  local l pid tag
  installed_up library

  # Two-phase joins of g2, one provider on each library; each votes approve.
  probe l1 1 "$PROBE" --threads 4 join g2 --phases 2
  wait_for 30 cbs_at_least l1 4 1 1 || fail "library: node 1's joiner was not approved: $(cat "$work/cl.l1")"
  probe l2 2 "$PROBE_NT" join g2 --phases 2
  wait_for 30 cbs_at_least l2 4 1 1 || fail "library: node 2's joiner was not approved: $(cat "$work/cl.l2")"
  wait_for 60 cbs_at_least l1 4 1 2 || fail "library: node 1's provider did not hear node 2's join: $(cat "$work/cl.l1")"
  for tag in l1 l2; do
    [ "$(head -2 "$work/cl.$tag" | cut -d' ' -f1,2)" = "$(printf 'setup rc=0\njoin rc=0')" ] ||
      fail "library: $tag's setup and join: $(head -2 "$work/cl.$tag")"
    [ "$(cb_count "$tag" 3 1)" -ge 1 ] || fail "library: $tag voted in no join phase: $(cat "$work/cl.$tag")"
  done
  [ "$(ids "$(field "$(cbs l2 4 1 | tail -1)" members)")" = "1.1,2.1" ] ||
    fail "library: node 2's approved join: $(cbs l2 4 1)"
  # Node 2's join as both libraries print it.
  [ "$(cbs l1 '[34]' 1 | tail -2)" = "$(cbs l2 '[34]' 1)" ] ||
    fail "library: node 2's join printed apart: $(cbs l1 '[34]' 1 | tail -2) / $(cbs l2 '[34]' 1)"
  echo "library: g2 joined two-phase from node 1 (libgr_sv_r) and node 2 (libgr_sv) (t=$SECONDS s)" >&2

  # --- node 1's two-phase state value: both members print the same lines of it.
  to_client l1 "state abc 2"
  for tag in l1 l2; do
    wait_for 30 cbs_at_least $tag 4 5 1 || fail "library: $tag heard no approved state: $(cat "$work/cl.$tag")"
  done
  l=$(cbs l1 4 5)
  [ "$(wc -l <<<"$l")" = 1 ] && [ "$(bits "$l" 128)" = 128 ] && [ "$(field "$l" state)" = abc ] ||
    fail "library: node 1's approved state: $l"
  l=$(cbs l2 4 5)
  [ "$(wc -l <<<"$l")" = 1 ] && [ "$(bits "$l" 128)" = 128 ] && [ "$(field "$l" state)" = abc ] ||
    fail "library: node 2's approved state: $l"
  # The same lines on both libraries but for the what-changed bits: the leader's daemon
  # reports the approval 128 alone, the others with the phase's proposed value (4) still
  # set.
  unchanged() { cbs "$1" '[345]' 5 | sed 's/ changed=[0-9]*//'; }
  [ "$(unchanged l1)" = "$(unchanged l2)" ] && [ "$(cb_count l1 3 5)" -ge 1 ] ||
    fail "library: the two libraries printed the state change apart: $(cbs l1 '[345]' 5) / $(cbs l2 '[345]' 5)"
  for tag in l1 l2; do
    [ -z "$(refused $tag)" ] || fail "library: $tag had calls refused: $(refused $tag)"
  done
  echo "library: abc approved, the same lines on both libraries (t=$SECONDS s)" >&2

  # --- node 3's subscribers, one on each library: the state and both members.
  probe s3 3 "$PROBE" subscribe g2
  probe s3nt 3 "$PROBE_NT" subscribe g2
  for tag in s3 s3nt; do
    wait_for 30 cbs_at_least $tag 7 - 1 || fail "library: $tag heard nothing of g2: $(cat "$work/cl.$tag")"
  done
  l=$(cbs s3 7)
  [ "$(wc -l <<<"$l")" = 1 ] && [ "$(field "$l" state)" = abc ] && [ "$(ids "$(field "$l" members)")" = "1.1,2.1" ] &&
    [ "$(($(field "$l" changed) & 9))" = 9 ] || fail "library: node 3's subscription notice: $l"
  [ "$(cat "$work/cl.s3")" = "$(cat "$work/cl.s3nt")" ] ||
    fail "library: the subscribers printed apart: $(cat "$work/cl.s3") / $(cat "$work/cl.s3nt")"
  signal_client TERM s3
  signal_client TERM s3nt
  echo "library: node 3's subscribers heard abc and 1.1,2.1, the same on both libraries (t=$SECONDS s)" >&2

  # --- 1000 numbered messages from node 2's provider, node 1's four threads in order;
  # node 2's subscriber (four threads too) for the daemon's death below.
  probe s2 2 "$PROBE" --threads 4 subscribe g2
  wait_for 30 cbs_at_least s2 7 - 1 || fail "library: node 2's subscriber heard nothing of g2: $(cat "$work/cl.s2")"
  to_client l2 "messages 1000"
  for tag in l1 l2; do
    wait_for 60 cbs_at_least $tag 4 6 1000 ||
      fail "library: $tag heard $(cb_count $tag 4 6) of the 1000 messages: $(tail -3 "$work/cl.$tag")"
  done
  for tag in l1 l2; do
    [ "$(cbs $tag 4 6 | sed 's/.* message=//')" = "$(seq 1 1000 | sed 's/^/m/')" ] ||
      fail "library: $tag heard the messages out of order: $(cbs $tag 4 6 | sed 's/.* message=//' | paste -sd' ' | cut -c1-300)"
    [ -z "$(refused $tag)" ] || fail "library: $tag had calls refused: $(refused $tag)"
  done
  echo "library: 1000 messages from node 2, in order at node 1's four dispatching threads (t=$SECONDS s)" >&2

  # --- last: node 2's daemon killed; its clients hear of its death and dispatch ends.
  pid=$(zt-node 2 sh -c 'pgrep -x grsvd | head -1')
  [ -n "$pid" ] || fail "library: no grsvd on node 2"
  zt-node 2 kill -9 "$pid"
  for tag in l2 s2; do
    wait_for 30 grep -q '^dispatch rc=' "$work/cl.$tag" || fail "library: $tag's dispatch did not end: $(tail -3 "$work/cl.$tag")"
  done
  gs_ends() { [ "$(grep -c '^dispatch rc=' "$work/cl.s2")" = 4 ]; }
  wait_for 30 gs_ends || fail "library: node 2's subscriber's threads: $(grep '^dispatch' "$work/cl.s2")"
  l=$(cbs l2 6)
  [ "$(wc -l <<<"$l")" = 1 ] && [ "$(field "$l" summary)" = 512 ] && [ "$(ids "$(field "$l" members)")" = "1.1,2.1" ] ||
    fail "library: node 2's provider's announcements: $l"
  l=$(cbs s2 7 | tail -n +2)
  [ "$(wc -l <<<"$l")" = 1 ] && [ "$(field "$l" changed)" = 388 ] && [ "$(ids "$(field "$l" changing)")" = "1.1,2.1" ] ||
    fail "library: node 2's subscriber after the first notice: $l"
  [ "$(grep '^dispatch' "$work/cl.l2")" = "dispatch rc=1" ] && [ "$(grep '^dispatch' "$work/cl.s2" | sort -u)" = "dispatch rc=1" ] ||
    fail "library: the dispatches ended with $(grep -h '^dispatch' "$work/cl.l2" "$work/cl.s2" | sort | uniq -c)"
  echo "library: node 2's grsvd killed: one announcement 512, one subscription notice 388, dispatch 1 (t=$SECONDS s)" >&2
  stop_clients
}

# --- objects: the object library's providers and subscriber under the installed grsvd
GSCL_PROBE=/usr/lib/zt-test/gscl_probe
# gprobe TAG K ARGS...: gscl_probe ARGS on node K, as client does gsd_client.
gprobe() {
  local tag=$1 k=$2
  shift 2
  zt-node "$k" sh -c 'echo $$ >"/tmp/gsc.$0.pid"; exec "$@"' "$tag" "$GSCL_PROBE" "$@" >"$work/cl.$tag" 2>&1 &
  CLIENTS[$tag]=$k
}
# probe_lines TAG WORD: the probe's lines that start with WORD, in order.
probe_lines() { grep "^$2 " "$work/cl.$1" || true; }
probe_count() { probe_lines "$1" "$2" | wc -l; }
probe_at_least() { [ "$(probe_count "$1" "$2")" -ge "$3" ]; }
# join_trail TAG: the probe's first three waits (rc type protocol) with the votes between
# them, one line.
join_trail() {
  grep -E '^(wait|vote) ' "$work/cl.$1" | awk '/^wait /{n++} n <= 3' | head -5 |
    sed -E 's/^wait rc=([^ ]*) type=([^ ]*) protocol=([^ ]*).*/wait \1 \2 \3/; s/^vote ([^ ]*) rc=([^ ]*).*/vote \1 \2/' |
    paste -sd'|' -
}
JOIN_TRAIL="wait 2 3 1|vote GR_SV_VOTE_CONTINUE GR_SV_OK|wait 2 3 1|vote GR_SV_VOTE_APPROVE GR_SV_OK|wait 2 4 1"
# lists TAG WORD N LIST: a line of WORD with members=N and the members LIST (any order).
lists() { local l; while read -r l; do [ "$(field "$l" members)" = "$3" ] && [ "$(ids "$(field "$l" list)")" = "$4" ] && return 0; done < <(probe_lines "$1" "$2"); return 1; }
objects_section() {
  local k tag trail l
  installed_up objects

  # Node 1, then node 2: each join's own notices reach the provider's waits in turn,
  # its votes between them, its approval listing the members so far.
  for k in 1 2; do
    tag=o$k
    gprobe "$tag" "$k" provider g5 --phases 2 --votes continue,approve
    wait_for 30 probe_at_least "$tag" wait 3 || fail "objects: node $k's provider: $(cat "$work/cl.$tag")"
    trail=$(join_trail "$tag")
    [ "$trail" = "$JOIN_TRAIL" ] || fail "objects: node $k's provider's waits and votes [$trail]: $(cat "$work/cl.$tag")"
    [ "$(probe_lines "$tag" join)" = "join rc=GR_SV_OK name=g5_1" ] || fail "objects: node $k's join: $(cat "$work/cl.$tag")"
    lists "$tag" approvedCb "$k" "$(ids "$(seq -f '%g.1' -s, 1 "$k")")" ||
      fail "objects: node $k's approvedCb: $(probe_lines "$tag" approvedCb)"
  done
  # Node 1's provider approved node 2's join from its n-phase callback.
  wait_for 60 lists o1 approvedCb 2 "1.1,2.1" || fail "objects: node 1 did not hear node 2 join: $(cat "$work/cl.o1")"
  gprobe o3 3 subscriber g5
  wait_for 30 lists o3 subscribeCb 2 "1.1,2.1" || fail "objects: node 3's subscriber: $(cat "$work/cl.o3")"
  echo "objects: g5 joined from nodes 1 and 2 through the objects' waits and votes; node 3's subscriber lists both (t=$SECONDS s)" >&2

  # Node 2's probe killed: node 1's provider votes on the failure and hears it approved.
  signal_client 9 o2
  failure_approved() { probe_lines o1 approvedCb | grep -q "^approvedCb protocol=GR_SV_FAILURE_LEAVE "; }
  wait_for 60 failure_approved || fail "objects: node 1 heard no failure approved: $(cat "$work/cl.o1")"
  l=$(probe_lines o1 approvedCb | grep "^approvedCb protocol=GR_SV_FAILURE_LEAVE " | tail -1)
  [ "$(field "$l" members)" = 1 ] && [ "$(field "$l" list)" = 1.1 ] || fail "objects: node 1's failure approval: $l"
  # Its vote came from the failure's n-phase callback, before the approval.
  awk '/^nPhaseCb protocol=GR_SV_FAILURE_LEAVE /{f = 1; next} f && /^vote /{v = $0; exit} END {exit !(v ~ /^vote GR_SV_VOTE_APPROVE rc=GR_SV_OK$/)}' \
    "$work/cl.o1" || fail "objects: node 1 did not vote on the failure: $(cat "$work/cl.o1")"
  wait_for 30 lists o3 subscribeCb 1 1.1 || fail "objects: node 3's subscriber still lists node 2: $(probe_lines o3 subscribeCb)"
  echo "objects: node 2's probe killed; node 1 voted and heard GR_SV_FAILURE_LEAVE approved with 1.1 alone, which node 3's subscriber then lists (t=$SECONDS s)" >&2
  stop_clients
}

finish() {
  local k
  for k in 1 2 3; do
    no_assert_logged "$k" || fail "node $k logged a failed assertion"
  done
  echo "groups_cluster: all passed (t=$SECONDS s)" >&2
}
if [ "$mode" = failure ]; then
  failure_sections
  finish
  exit 0
fi
if [ "$mode" = protocols ]; then
  votes_section
  state_section
  finish
  exit 0
fi
if [ "$mode" = clients ]; then
  clients_section
  finish
  exit 0
fi
if [ "$mode" = library ]; then
  library_section
  finish
  exit 0
fi
if [ "$mode" = objects ]; then
  objects_section
  finish
  exit 0
fi
if [ "$mode" = leader ]; then
  leader_section
  finish
  exit 0
fi
# --- groups
out=$(cmd 2 "join gm")
grep -q "^ok join gm" <<<"$out" || fail "groups: node 2's join gm answered [$out]"
callback 30 2 "SelfInsertedCallback(1,1) gm" || fail "groups: node 2 does not lead gm"
out=$(cmd 3 "join gm")
callback 30 3 "SelfInsertedCallback(1,0) gm" || fail "groups: node 3 was not inserted into gm"
callback 60 2 "MetaGroupInsertDone(3) gm" || fail "groups: node 2 had no MetaGroupInsertDone(3)"
# The name server's record once node 3's lookup reached it.
listed() {
  local l
  l=$(zt-node 1 gsnameserv -s grsv | grep "^1\.1 gm: GL: 2 seqNum: ") || return 1
  [ "$(sed -n 's/.* theIPS:\([0-9 ]*\).*/\1/p' <<<"$l" | tr ' ' '\n' | sed '/^$/d' | sort -n | paste -sd' ')" = "2 3" ]
}
wait_for 60 listed || fail "groups: node 1's gsnameserv: $(zt-node 1 gsnameserv -s grsv | tail -4)"
ns1=$(zt-node 1 gsnameserv -s grsv)
grep -qxF "List of known groups:" <<<"$ns1" || fail "groups: no 'List of known groups:': $ns1"
st3=$(zt-node 3 gsstatusc -s grsv)
grep -qxF "Group Name: gm" <<<"$st3" && grep -qxF "      GL node: 2" <<<"$st3" || fail "groups: node 3's gsstatusc: $st3"
echo "groups: gm led by node 2 with node 3, 1.1 at the name server (t=$SECONDS s)" >&2

# --- join
capture 1 "$work/join.pcap"
out=$(cmd 1 "join gj")
grep -q "^ok join gj" <<<"$out" || fail "join: node 1's join gj answered [$out]"
callback 30 1 "SelfInsertedCallback(1,1) gj" || fail "join: node 1 did not create gj"
gj=$(gid 1 gj)
for k in 2 3; do
  out=$(cmd "$k" "join gj")
  grep -q "^ok join gj" <<<"$out" || fail "join: node $k's join gj answered [$out]"
  callback 30 "$k" "SelfInsertedCallback(1,0) gj" || fail "join: node $k was not inserted into gj"
  callback 60 1 "MetaGroupInsertDone($k) gj" || fail "join: node 1 had no MetaGroupInsertDone($k)"
done
for k in 1 2 3; do
  wait_for 60 meta_has "$k" "$gj gj: 1 2 3" || fail "join: node $k shows [$(members "$k" "$gj" gj)]"
done
stop_capture 1 "$work/join.pcap"
# The domain every message of the harnesses carries, for gspeer's.
seen=$(decoded "$work/join.pcap" | sed -n "s/^[0-9.]* 1 [0-9]* D=\([0-9]*\.[0-9]*\) .* G=${gj/./\\.} .*/\1/p" | head -1)
[ "$seen" = "$domain" ] || fail "join: gj's messages on node 1 carry domain [$seen], not $domain: $(decoded "$work/join.pcap" | tail -5)"
echo "join: gj $gj is 1 2 3 on all three, domain $domain (t=$SECONDS s)" >&2

# --- batch
out=$(cmd 1 "join gb")
callback 30 1 "SelfInsertedCallback(1,1) gb" || fail "batch: node 1 did not create gb [$out]"
gb=$(gid 1 gb)
capture 1 "$work/batch.pcap"
zt-node 4 "$PEER" mg --me 4 --node 1 --peer 10.250.0.1 --domain "$domain" --group "$gb" --timeout 30 \
  request hold 3 wait kInsertBcastP1 wait kInsertCommit sleep 8 >"$work/peer.batch" 2>&1 &
peer=$!
wait_for 60 has "$work/peer.batch" "holding the answer" || fail "batch: gspeer saw no phase 1"
cmd 3 "join gb" >"$work/join3" &
join3=$!
cmd 2 "join gb" >"$work/join2"
wait "$join3" || true
for k in 2 3; do
  callback 30 "$k" "SelfInsertedCallback(1,0) gb" || fail "batch: node $k was not inserted into gb"
done
wait_for 40 gone "$peer" || fail "batch: gspeer did not end"
has "$work/peer.batch" "kInsertCommit G=$gb" || fail "batch: gspeer read no commit"
stop_capture 1 "$work/batch.pcap"
# Each phase 1 goes to every member (resends too): one line per number.
p1s=$(decoded "$work/batch.pcap" | sed -n "s/^[0-9.]* 1 [0-9]* D=[^ ]* HWM=\([0-9]*\) .*kInsertBcastP1 G=${gb/./\\.} .*New:\([0-9 ]*\).*/\1\2/p" |
  sort -n -u | cut -d' ' -f2- | sed 's/ *$//' | paste -sd'|')
[ "$p1s" = "4|2 3" ] || fail "batch: gb's phase 1s listed new nodes [$p1s], not [4|2 3]"
wait_for 60 meta_has 1 "$gb gb: 1 4 2 3" || fail "batch: node 1 shows [$(members 1 "$gb" gb)]"
echo "batch: the requests of nodes 3 and 2 during node 4's insert went into one phase 1, new nodes 2 3 (t=$SECONDS s)" >&2

# --- hostile
# drops K: node K's harness's count of dropped messages, "TOTAL failedCheck=F badType=B misplaced=M".
drops() { cmd "$1" drops | sed -n 's/^ok drops //p'; }
drop_field() { sed -n "s/.* $2=\([0-9]*\).*/\1/p" <<<"$1"; }
before=$(drops 1)
zt-node 4 "$PEER" mg --me 4 --node 1 --peer 10.250.0.1 --domain "$domain" --group "$gj" --timeout 10 \
  send kInsertBcastP1 old=1,2,3 new=5000 send kInsertBcastP1 m=5 n=2 old=1 new=9 send kInsertCommit send 10 \
  send kInsertBcastP1 old=1,2,3 new=5000 pb=MG-BCAST sleep 1 >"$work/peer.hostile" 2>&1 || fail "hostile: gspeer mg failed"
after=$(drops 1)
# Four reach the meta groups (the broadcast from a member the layer itself refuses).
[ "$((${after%% *} - ${before%% *}))" = 4 ] || fail "hostile: node 1's drops went from [$before] to [$after], not 4 more"
[ "$(drop_field "$after" badType)" -gt "$(drop_field "$before" badType)" ] || fail "hostile: type 10 not counted at node 1"
before=$(drops 3)
# gspeer asks the name server for g3 first and claims it: node 3's lookup names node 4.
# (The answer goes to node 4 in the messaging layer's order, which gspeer does not
# speak: the name server's listing tells the id.)
zt-node 4 "$PEER" ns --me 4 --node 1 --peer 10.250.0.1 --domain "$domain" send kLookup name=g3 type=1 sleep 1 \
  >"$work/peer.g3" 2>&1 || fail "hostile: gspeer's lookup of g3: $(tail -3 "$work/peer.g3")"
# The record waits for its leader's claim: "4.1 g3: noGL  seqNum: Nil theIPS: 4".
g3id() { zt-node 1 gsnameserv -s grsv | sed -n 's/^\([0-9]*\.[0-9]*\) g3: noGL .* theIPS: 4 .*/\1/p' | head -1; }
wait_for 60 eval 'test -n "$(g3id)"' || true
g3=$(g3id)
[ -n "$g3" ] || fail "hostile: g3 not given to node 4: $(zt-node 1 gsnameserv -s grsv | tail -5)"
zt-node 4 "$PEER" ns --me 4 --node 1 --peer 10.250.0.1 --domain "$domain" send kUpdate name=g3 gid="$g3" seq=0 sleep 1 \
  >>"$work/peer.g3" 2>&1 || fail "hostile: gspeer's update of g3: $(tail -3 "$work/peer.g3")"
out=$(cmd 3 "join g3")
zt-node 4 "$PEER" mg --me 4 --node 3 --peer 10.250.0.3 --domain "$domain" --group "$g3" --timeout 30 \
  wait kInsertRequest bcast kInsertBcastP1 old=4 new=5000 bcast kInsertBcastP1 m=5 n=2 old=4 new=3 \
  bcast kInsertCommit bcast kInsertBcastP1 old=4 new=3,3 sleep 1 >"$work/peer.leader" 2>&1 ||
  fail "hostile: gspeer mg as g3's leader failed [$out]"
after=$(drops 3)
[ "$(($(drop_field "$after" failedCheck) - $(drop_field "$before" failedCheck)))" = 3 ] ||
  fail "hostile: node 3's failed checks went from [$before] to [$after], not 3 more"
[ "$(($(drop_field "$after" misplaced) - $(drop_field "$before" misplaced)))" = 1 ] ||
  fail "hostile: node 3's commit with no phase open not counted ([$before] to [$after])"
for k in 1 2 3; do
  meta "$k" >/dev/null || fail "hostile: node $k serves gsmetagroups no more"
  no_assert_logged "$k" || fail "hostile: node $k logged a failed assertion"
done
wait_for 60 meta_has 1 "$gj gj: 1 2 3" || fail "hostile: node 1 shows gj [$(members 1 "$gj" gj)]"
meta_has 1 "$gb gb: 1 4 2 3" || fail "hostile: node 1 shows gb [$(members 1 "$gb" gb)]"
m3=$(meta 3)
if grep -q "^${g3/./\\.} g3: .*5000" <<<"$m3"; then fail "hostile: node 3 took node 5000 into g3: $m3"; fi
echo "hostile: node 1 dropped and counted what member 4 sent [$(drops 1)], node 3 what g3's leader sent [$(drops 3)]; both serve on (t=$SECONDS s)" >&2

# --- bcast
out=$(cmd 1 "bcast gj response 1024")
grep -q "^ok bcast gj " <<<"$out" || fail "bcast: node 1's bcast answered [$out]"
callback 60 1 "BroadcastSent() gj" || fail "bcast: no BroadcastSent on node 1"
for k in 2 3; do
  wait_for 60 grep -q "^callback IncomingMessage(seq=[0-9]*,bytes=1024) gj" "$work/cb$k" ||
    fail "bcast: node $k had no IncomingMessage of 1024 bytes"
done
# The group is free again once both acknowledged: a second one goes out at once.
second() { grep -q "^ok bcast gj seq=" <<<"$(cmd 1 "bcast gj noack 0")"; }
wait_for 60 second || fail "bcast: gj stayed busy after the response-required broadcast"
echo "bcast: node 1's 1 KB broadcast reached nodes 2 and 3; the group free again (t=$SECONDS s)" >&2

# --- soak (--full): the leader silent before a join
# Node 4's member of the domain is gspeer's, ended since the form: node 4's topology daemon
# has no important client there and never reports it gone, so a take-over after the name
# server's death would wait for node 4's recovery report for ever. Node 4 leaves first.
pm_list_count() { grsv_log "$1" | grep -c "thePMNodeList after : $2 *\$" || true; }
pm_list_more() { [ "$(pm_list_count "$1" "$2")" -gt "$3" ]; }
certain_more() { [ "$(grsv_count "$1" "$(entering 6 kCertain)")" -gt "$2" ]; }
# --- leader cuts (--full, node 4 down): GROUPS_SOAK_CUTS (default 50) cuts of a group
# leader's node, nodes 2 and 3 in turn, by zt-cut and by partition in turn, each with a
# two-phase state change waiting for a vote (leader_cut); then every survivor holds one
# protocol token and the same providers in the same order. At the return the cut node's
# daemon has its node simulate its death, or ends (started again once that death is
# over); the round ends when it is certain again and the three daemons are one domain.
# provider_order K G: the provider list of node K's gsgroups of G, one line.
provider_order() {
  zt-node "$1" gsgroups -l -s grsv -a "$2" | awk '/^ Provider list: /{on = 1; next} on && /^-----/{exit} on' | paste -sd' '
}
# ns_whole K: node K's name server view: certain (or the name server), idle, three nodes up.
ns_view() { zt-node "$1" gsnameserv -s grsv; }
ns_whole() {
  local l
  l=$(ns_view "$1")
  grep -qE "NS state=(kCertain|kBecomeNS), protocolInProgress=kNoProtocol" <<<"$l" &&
    grep -qF "Number of UP nodes: 3" <<<"$l"
}
domain_of() { ns_view "$1" | sed -n 's/.*domainId=\([0-9]*\.[0-9]*\),.*/\1/p' | head -1; }
domain_whole() {
  local k
  for k in 1 2 3; do ns_whole "$k" || return 1; done
  [ "$(for k in 1 2 3; do domain_of "$k"; done | sort -u | wc -l)" = 1 ]
}
grsv_down() { zt-node "$1" svcls -s grsv 2>/dev/null | grep -q inoperative; }
down_or_dying() { grsv_down "$1" || more_lines "$1" "Started simulating death" "$2"; }
survivors_agree() {
  local g=$1 w=$2 t1 tw
  t1=$(group_tokens 1 "$g") tw=$(group_tokens "$w" "$g")
  [ -n "$t1" ] && [ "$(wc -l <<<"$t1")" = 1 ] && [ "$t1" = "$tw" ] || return 1
  [ -n "$(provider_order 1 "$g")" ] && [ "$(provider_order 1 "$g")" = "$(provider_order "$w" "$g")" ]
}
# failure_phase TAG V: the client heard a phase of V's provider failing with its host
# (GR_SV_HOST_FAILURE); without TAG V: its last approval lists the providers of nodes 1
# and W alone.
failure_phase() { notices "$1" 3 | grep -q " changing=$(pid "$2" 1) .* leave=4 "; }
without() { [ "$(ids "$(field "$(notices "$1" 4 | tail -1)" providers)")" = "$(ids "$(pid 1 1),$(pid $((5 - $2)) 1)")" ]; }
leader_soak() {
  local cuts=${GROUPS_SOAK_CUTS:-50} i v w how g deaths started certain ended t0 back tag kinds=""
  [[ "$cuts" =~ ^[0-9]+$ ]] || fail "soak: GROUPS_SOAK_CUTS=$cuts is not a count"
  for i in $(seq 1 "$cuts"); do
    v=$((2 + (i - 1) % 2)) w=$((3 - (i - 1) % 2)) g=lc$i t0=$SECONDS
    how=$([ $(((i - 1) / 2 % 2)) = 0 ] && echo zt-cut || echo partition)
    deaths=$(log_count "$v" "Finished simulating death") started=$(log_count "$v" "Started simulating death")
    leader_cut "soak cut $i" "$g" "$v" "$how"
    # The failure of node V's provider follows in the group's two phases: node 1's client,
    # whose vote list holds from x on, votes on it too.
    wait_for 60 failure_phase "${g}a" "$v" || fail "soak cut $i: node 1 heard no phase of node $v's failure: $(cat "$work/cl.${g}a")"
    to_client "${g}a" "vote approve"
    for tag in "${g}a" "${g}w"; do
      wait_for 60 without "$tag" "$v" || fail "soak cut $i: $tag did not hear node $v's provider fail: $(cat "$work/cl.$tag")"
    done
    wait_for 60 survivors_agree "$g" "$w" ||
      fail "soak cut $i: nodes 1 and $w disagree on $g: tokens [$(group_tokens 1 "$g")] [$(group_tokens "$w" "$g")]," \
        "providers [$(provider_order 1 "$g")] [$(provider_order "$w" "$g")]"
    stop_clients
    case $how in
      zt-cut) zt-cut -u "$v" ;;
      partition) heal ;;
    esac
    back=$SECONDS ended=no
    # At the return the cut node's daemon either ends (it met the larger domain) or asks
    # its node to simulate its death, which closes its client sockets; either way it is
    # certain in the domain again once that death is over (started again if it ended),
    # and the script's listener of its callbacks connects again.
    wait_for 120 down_or_dying "$v" "$started" || echo "soak cut $i: node $v's daemon neither ended nor simulated its death" >&2
    certain=$(grsv_count "$v" "$(entering 6 kCertain)")
    if grsv_down "$v"; then
      ended="exit $(exit_code "$v")"
      wait_for 90 more_lines "$v" "Finished simulating death" "$deaths" ||
        fail "soak cut $i: node $v's simulated death did not end"
      start_grsv "$v" "$HARNESS"
    elif more_lines "$v" "Started simulating death" "$started"; then
      wait_for 90 more_lines "$v" "Finished simulating death" "$deaths" ||
        fail "soak cut $i: node $v's simulated death did not end"
    fi
    wait_for 120 certain_more "$v" "$certain" || fail "soak cut $i: node $v's daemon is not certain again"
    listen "$v"
    wait_for 180 domain_whole ||
      fail "soak cut $i: no domain of nodes 1 to 3 again: $(for k in 1 2 3; do echo "[node $k: $(ns_view "$k" | head -3)]"; done)"
    kinds+="$how "
    echo "soak cut $i: node $v ($how) led $g, x approved; its daemon ended: $ended ($(($(log_count "$v" "Finished simulating death") - deaths)) simulated deaths);" \
      "whole again $((SECONDS - back)) s after the return, $((SECONDS - t0)) s after the round's start (t=$SECONDS s)" >&2
  done
  echo "soak: $cuts leader cuts [$(tr ' ' '\n' <<<"$kinds" | sed '/^$/d' | sort | uniq -c | awk '{printf "%s %s ", $2, $1}')] passed (t=$SECONDS s)" >&2
}
soak() {
  local resubmit="A join request didn't go through in time.  Attempting to resubmit it."
  local k before
  declare -A lists
  for k in 1 2 3; do lists[$k]=$(pm_list_count "$k" "1 2 3"); done
  zt-node 4 svcdown -s tpsv >/dev/null
  for k in 1 2 3; do
    wait_for 60 pm_list_more "$k" "1 2 3" "${lists[$k]}" || fail "soak: node $k's daemon still lists node 4"
  done
  # Node 1 still the name server: the leader cuts first.
  leader_soak
  out=$(cmd 1 "join g4")
  callback 30 1 "SelfInsertedCallback(1,1) g4" || fail "soak: node 1 did not create g4 [$out]"
  local deaths
  deaths=$(log_count 1 "Started simulating death")
  zt-node 1 svcdown -s grsv >/dev/null
  wait_for 30 sh -c "! zt-node 1 pgrep -x gsd_harness >/dev/null" || fail "soak: node 1's harness did not stop"
  local t0=$SECONDS
  out=$(cmd 2 "join g4")
  grep -q "^ok join g4" <<<"$out" || fail "soak: node 2's join g4 answered [$out]"
  # Node 1's topology daemon, its important client gone, simulates its death (47 s).
  wait_for 60 more_lines 1 "Finished simulating death" "$(log_count 1 "Finished simulating death")" ||
    echo "soak: node 1's simulated death not seen to end" >&2
  echo "soak: node 1 silent for $((SECONDS - t0)) s ($(($(log_count 1 "Started simulating death") - deaths)) simulated deaths)" >&2
  before=$(grsv_count 1 "$(entering 6 kCertain)")
  start_grsv 1 "$HARNESS"
  grsv_wait 90 1 "gsd_harness: commands on $SOCKET" || fail "soak: node 1's harness did not start again"
  listen 1
  # Node 2 takes over from the dead name server; node 1 is then inserted as a member.
  wait_for 90 certain_more 1 "$before" || fail "soak: node 1 never became a certain member [$(grsv_ups 1)]"
  # Node 2, name server since the take-over, made g4 on its own join (its watchdog resubmits
  # at most once); node 1 is inserted into it.
  callback 60 2 "SelfInsertedCallback(1,1) g4" || fail "soak: node 2 did not create g4"
  cmd 1 "join g4" >/dev/null
  callback 60 1 "SelfInsertedCallback(1,0) g4" || fail "soak: node 1 was never inserted into g4"
  local resubmits
  resubmits=$(grsv_count 2 "g4:$resubmit")
  [ "$resubmits" -le 1 ] || fail "soak: node 2 resubmitted $resubmits times, not at most once"
  wait_for 60 meta_has 1 "$(gid 1 g4) g4: 2 1" || fail "soak: node 1 shows g4 [$(members 1 "$(gid 1 g4)" g4)]"
  echo "soak: node 2's join (resubmitted $resubmits times) made g4, node 1 inserted: 2 1 after $((SECONDS - t0)) s (t=$SECONDS s)" >&2
  # Node 4 back, with no daemon of the domain, as before the soak (its start-up simulated
  # death left to end by itself).
  zt-node 4 svcup -s tpsv >/dev/null
  wait_group 4 120 || fail "soak: node 4 did not come back"
}
[ "$mode" != --full ] || soak

# --- limits: the node number and limits, what a client's setup hears first
zt-node 3 "$PEER" client init --dump /tmp/gsc.limits >"$work/peer.limits" 2>&1 ||
  fail "limits: gspeer client on node 3: $(tail -3 "$work/peer.limits")"
zt-node 3 cat /tmp/gsc.limits >"$work/limits.bin"
out=$(perl -e 'read STDIN,$b,24; print join(",",unpack("v2 V s x2 V3",$b))' <"$work/limits.bin")
[ "$out" = 100,20,100,3,2048,256,32 ] || fail "limits: node 3's first notice reads [$out]: $(cat "$work/peer.limits")"
echo "limits: node 3's setup answered $out (t=$SECONDS s)" >&2
join_sections

# --- burst: node 3, a member, asks for 2000 new groups at once: the lookups wait in the
# messaging library behind the one in flight to the name server, none refused there and
# left to the join's 60-s resubmission
burst() {
  local resubmit="A join request didn't go through in time.  Attempting to resubmit it."
  local n=2000 before
  before=$(grsv_count 3 "$resubmit")
  seq 1 "$n" | sed 's/^/join burst-/' | zt-node 3 socat -t 5 - "UNIX-CONNECT:$SOCKET" >"$work/burst"
  [ "$(count "$work/burst" "ok join burst-")" = "$n" ] || fail "burst: not $n joins taken: $(tail -3 "$work/burst")"
  answered() { [ "$(count "$work/cb3" "callback SelfInsertedCallback(1,1) burst-")" -ge "$n" ]; }
  wait_for 30 answered || fail "burst: $(count "$work/cb3" "callback SelfInsertedCallback(1,1) burst-") of $n answered"
  [ "$(grsv_count 3 "$resubmit")" = "$before" ] || fail "burst: node 3 resubmitted lookups"
  echo "burst: $n new groups from node 3 answered, none resubmitted (t=$SECONDS s)" >&2
}
[ "$mode" = --full ] || burst
if [ "$mode" = --full ]; then
  churn
  failure_sections
fi
finish
