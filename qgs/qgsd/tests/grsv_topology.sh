#!/usr/bin/env bash
# grsvd as the topology daemon's client on three nodes with two Ethernet networks, in
# sequence on one cluster (every step that ends a grsvd comes last: its end makes its
# node simulate death). Without a mode (ctest grsv_topology), the real grsvd:
#  start     nodes 1 and 2 have their start-up simulated death ended by a client before
#            grsv starts; node 3's is ended by its fresh grsvd (no mark file), which
#            asks for -1; node 1's name server hears {1, 2, 3} up
#  nodes     zt-cut 3: node 1 hears node 3 down; zt-cut -u 3: up again (node 3's grsvd
#            may then end, dissolving the domain it formed alone)
#  end       kill -9 of node 1's tpsvd ends its grsvd with exit 4 and the died mark; the
#            controller starts both again, and the new grsvd, finding that mark, has its
#            node's death simulated
# In mode membership (ctest grsv_membership), the built-in groups through subscribers of
# clients of the harness (gsd_client), the harness as grsv; node 3 held at first:
#  form      nodes 1 and 2: node 1 the name server, node 2 certain
#  host      a subscriber of HostMembership on node 1 lists 1.0 and 2.0; node 3 started
#            (its fresh daemon ends its start-up death): the subscriber hears 3.0 join
#            (a subscription notice's delta join, with the three as its membership)
#  adapters  enMembership on node 2 (alias data) lists an adapter per ether adapter of
#            the list, their alias entries the nodes' own addresses; on node 1
#            (QGSD_ENET_USE_SPECIAL_DATA=0) no alias section, instances of the adapters'
#            names; the topology subscriptions per network of each group. Node 2's eth1
#            down: "Reporting adapter deaths for network [enMembership], [1] adapters:",
#            each subscriber hears the adapter gone as a delta leave, leave reason 1
#            (on node 1 instance 1); allAdapterMembership numbers node 2's adapters 1
#            and 2 and gives the returning eth1 3
#  setup     gspeer client's init on node 2 asking for the adapter table: the node
#            number and limits (100), then two packages (101), the first naming ring_a
#            and ring_b and their one type, ether
#  refresh   node 3's ring_b adapter leaves the list: node 1's enMembership subscriber
#            hears 3.1 gone as a delta leave, leave reason 2 (removed)
#  end       kill -9 of node 3's tpsvd: its harness (defined without restart) exits 4,
#            the topology daemon started again keeps its start-up silence, and the
#            HostMembership subscriber hears 3.0 gone as a delta leave without leave
#            information (a host's failure carries no leave reason to a subscriber)
# With --full, the soak (not a ctest; about 55 min, 16 s a cycle): the membership forming, node 2's
# harness under valgrind; a subscriber of HostMembership and of each of the twelve adapter
# groups on every node; GRSV_SOAK_CYCLES (200) cycles of node 2's eth1 down and up, each
# heard by every node's enMembership subscriber; each harness's RSS after the first tenth
# of the cycles and at their end (printed; the growth bounded); then node 3's tpsvd
# killed (its harness, defined without restart, ends): the others hear 3.0 fail, the
# controller starts tpsvd again, whose start-up silence simulates the node's death
# (47 s); once the three form again, node 3's harness started again is certain and
# rejoins HostMembership as 3.0; last,
# node 2's harness stopped and its valgrind report read (no invalid read or write).
# Order and counts only: no time bound is asserted.
#   grsv_topology.sh [membership|--full]   under testhost/zt-cluster --nodes 3 --nets 2
#                                          (ctests grsv_topology, grsv_membership)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
mode=${1:-topology}
case $mode in
  topology | membership | --full) ;;
  *) echo "usage: grsv_topology.sh [membership|--full] (under testhost/zt-cluster --nodes 3 --nets 2)" >&2; exit 2 ;;
esac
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
  [ "$mode" = topology ] || export TPSV_HOLD_NODES=3
  exec "$here/../../../tools/run" --cluster "$0" "$@"
fi
work=$(mktemp -d)
# A failure shows the end of the clients' lines and of the daemons' logs.
trap 'rc=$?; set +e; [ "$rc" -eq 0 ] || { show_nodes; for f in "$work"/*; do echo "--- $f"; tail -5 "$f"; done
  for k in $ZT_NODES; do echo "--- grsv $k"; grsv_log "$k" | tail -"${GRSV_TOPOLOGY_LOG_LINES:-40}"; done; } >&2; rm -rf "$work"' EXIT
[ "$ZT_NODES" = "1 2 3" ] && [ "$ZT_NETS" = "0 1" ] || fail "needs zt-cluster --nodes 3 --nets 2"

HARNESS=/usr/lib/zt-test/gsd_harness
GSD_CLIENT=/usr/lib/zt-test/gsd_client
PEER=/usr/lib/zt-test/gspeer
entering() { echo "Entering nsState NS::ENsState($1):$2"; }

# define_grsv K -R|-O PROGRAM [ARGS]: grsv defined on node K as tools/run --grsv would
# (which then only starts it), started again when it ends (-R) or not (-O).
define_grsv() {
  zt-node "$1" svcadd -s grsv -p "$3" -a "${4:-grsv}" -u root -K "$2" -i /dev/null -o /var/ha/log/grsv.out \
    -e /var/ha/log/grsv.err >/dev/null || fail "node $1: grsv not defined"
}
# sub TAG K NAME: gsd_client subscribe NAME on node K, its lines in $work/TAG.
sub() { zt-node "$2" "$GSD_CLIENT" subscribe "$3" >"$work/$1" 2>&1 & }
# notices TAG TYPE: the subscriber's notification lines of that type, in order.
notices() { grep "^notice type=$2 " "$work/$1" || true; }
# field LINE KEY: the value of KEY= in a notification line.
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"; }
# ids LIST: a comma list of provider ids sorted, one line.
ids() { tr ',' '\n' <<<"$1" | sed '/^$/d' | sort -t. -k1,1n -k2,2n | paste -sd,; }
# A subscriber (gsd_client subscribe: state and membership, deltas both ways) hears the
# group through subscription notices (type 7) alone: its first one, then one per later
# change. changed= holds the subscription bits: 1 state, 2 delta join, 4 delta leave,
# 8 membership (providers= the current ones), 64 special data, 128 dissolved.
# bits LINE: a notification line's changed= as a decimal number.
bits() { printf '%d' "$(field "$1" changed)"; }
# first_notice TAG: the subscriber's first subscription notice (what it heard at once).
first_notice() { notices "$1" 7 | head -1; }
# view TAG: the providers of the subscriber's latest notice with the membership, sorted.
view() {
  ids "$(field "$(notices "$1" 7 | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^changed=0x/) {
    h = tolower(substr($i, 11)); v = 0
    for (j = 1; j <= length(h); j++) v = v * 16 + index("0123456789abcdef", substr(h, j, 1)) - 1
    if (int(v / 8) % 2 == 1) print } }' | tail -1)" providers)"
}
view_is() { [ "$(view "$1")" = "$2" ]; }
# heard_count TAG ID KIND [REASON]: the subscription notices that name ID (an extended
# regular expression of the whole id) among their changing providers as a delta of KIND
# (join: bit 2, leave: bit 4). A subscriber gets leave reasons only for adapters died or
# deconfigured (gsd_client's leave=, from the special data's adapter-death block):
# REASON the one in the id's place, "none" for no leave reasons at all, empty either.
heard_count() {
  notices "$1" 7 | awk -v id="$2" -v kind="$3" -v r="${4:-}" '{
    c = ""; l = ""; v = -1
    for (i = 1; i <= NF; i++) {
      if ($i ~ /^changing=/) c = substr($i, 10)
      if ($i ~ /^leave=/) l = substr($i, 7)
      if ($i ~ /^changed=0x/) {
        h = tolower(substr($i, 11)); v = 0
        for (j = 1; j <= length(h); j++) v = v * 16 + index("0123456789abcdef", substr(h, j, 1)) - 1
      }
    }
    if (v < 0) next
    bit = kind == "join" ? 2 : 4
    if (int(v / bit) % 2 != 1) next
    if (r == "none" && l != "") next
    n = split(c, cs, ","); split(l, ls, ",")
    for (j = 1; j <= n; j++) if (cs[j] ~ ("^" id "$") && (r == "" || r == "none" || ls[j] "" == r)) { found++; break }
  } END { print found + 0 }'
}
heard() { [ "$(heard_count "$@")" -gt 0 ]; }
# heard_more TAG ID KIND COUNT [REASON]: more than COUNT such notices.
heard_more() { [ "$(heard_count "$1" "$2" "$3" "${5:-}")" -gt "$4" ]; }

# Membership's forming: nodes 1 and 2 (node 3 held) with gsd_harness as grsv; node 1's
# without enMembership's alias data; GRSV_ENV adds settings to both.
form() {
  end_startup_deaths "1 2"
  ZT_NODES="1 2" wait_group 2 60 || fail "form: no stable group of nodes 1 and 2"
  GRSV_ENV="QGSD_ENET_USE_SPECIAL_DATA=0${GRSV_ENV:+ $GRSV_ENV}" start_grsv 1 "$HARNESS"
  start_grsv 2 "$HARNESS"
  grsv_wait 60 1 "$(entering 7 kBecomeNS)" || fail "form: node 1 did not become the name server"
  grsv_wait 60 2 "$(entering 6 kCertain)" || fail "form: node 2 is not certain"
  for k in 1 2; do grsv_wait 30 "$k" "Now begin to accept the client connections." || fail "form: node $k's harness has no client socket"; done
  echo "t=$SECONDS s: form: node 1 the name server, node 2 certain" >&2
}

# HostMembership on node 1 as node 3 starts: the subscriber hears it join.
host_section() {
  sub hm1 1 HostMembership
  wait_for 30 eval '[ -n "$(notices hm1 7)" ]' || fail "host: the subscriber heard nothing: $(cat "$work/hm1")"
  [ "$(ids "$(field "$(first_notice hm1)" providers)")" = "1.0,2.0" ] || fail "host: the subscription lists [$(first_notice hm1)]"
  zt-node 3 "$GRSV_REPO/tools/run" --node 3 3 >"$work/node3" 2>&1 || fail "host: node 3 did not start"
  wait_for 60 more_lines 3 "Started simulating death" 0 || fail "host: node 3: no start-up simulated death"
  # Node 3's grsv is not started again when it ends: its node is not the name server's,
  # so a grsv started again at once would not simulate the node's death, and its new
  # topology daemon's silence would end before the others saw the node go. Left down,
  # that silence (47 s) shows them the node dead.
  define_grsv 3 -O "$HARNESS"
  start_grsv 3
  grsv_wait 30 3 "Telling tpsv NOT to simulate its own death. (number_of_configured_nodes=3)." ||
    fail "host: node 3: its harness did not ask for -1"
  wait_for 60 more_lines 3 "Finished simulating death" 0 || fail "host: node 3: its fresh daemon did not end its simulated death"
  wait_for 60 heard hm1 3.0 join || fail "host: the subscriber heard no join of 3.0: $(cat "$work/hm1")"
  local l
  l=$(notices hm1 7 | grep " changing=3.0 " | head -1)
  # A delta join (2) with the membership (8), which lists the three; no leave (4).
  [ $(($(bits "$l") & 14)) = 10 ] && [ "$(ids "$(field "$l" providers)")" = "1.0,2.0,3.0" ] ||
    fail "host: 3.0's join: $l"
  echo "t=$SECONDS s: host: HostMembership lists 1.0 and 2.0, then 3.0 joins" >&2
}

# The ether adapters of the list (with node 3 on ring_b) as NODE:ADDRESS, sorted.
ETHER="1:10.250.0.1 1:10.250.1.1 2:10.250.0.2 2:10.250.1.2 3:10.250.0.3 3:10.250.1.3"
# aliases TAG: the subscriber's subscription notice as NODE.INSTANCE=ADDRESS lines, each
# alias entry (SIZE:HEX, an IPv4 address in its first 4 bytes, zeros after) beside the
# provider in the same place of the list.
aliases() {
  local l
  l=$(first_notice "$1")
  paste -d= <(tr ',' '\n' <<<"$(field "$l" providers)") <(tr ',' '\n' <<<"$(field "$l" alias)") | sed '/^=$/d' |
    while IFS='=' read -r id entry; do
      local size=${entry%%:*} hex=${entry#*:}
      [ "${#hex}" = $((2 * size)) ] && [ "$size" -ge 4 ] && [ -z "$(tr -d 0 <<<"${hex:8}")" ] || { echo "$id=bad:$entry"; continue; }
      printf '%s=%d.%d.%d.%d\n' "$id" "0x${hex:0:2}" "0x${hex:2:2}" "0x${hex:4:2}" "0x${hex:6:2}"
    done
}
# node_addresses K: the IPv4 addresses node K's interfaces hold, one a line.
node_addresses() { zt-node "$1" ip -o -4 addr show | awk '{print $4}' | cut -d/ -f1; }
six() { [ "$(view "$1" | tr ',' '\n' | grep -c .)" = 6 ]; }

adapter_section() {
  local k l id
  sub en2 2 enMembership
  sub en1 1 enMembership
  sub all1 1 allAdapterMembership
  for name in enMembership_ether_0_0 enMembership_ether_0_1; do
    grsv_wait 30 2 "$name" || fail "adapters: node 2: no subscription $name"
  done
  for name in allAdapterMembership_ether_11_0 allAdapterMembership_ether_11_1; do
    grsv_wait 30 1 "$name" || fail "adapters: node 1: no subscription $name"
  done
  for k in 1 2; do
    grsv_wait 30 "$k" "Receiving initial event for group [enMembership_ether_0_1]" || fail "adapters: node $k: no initial ring_b"
  done
  for tag in en2 en1 all1; do
    wait_for 60 six $tag || fail "adapters: $tag does not list the six adapters: $(cat "$work/$tag")"
  done
  # A subscriber now hears the six in its subscription notice, with their addresses.
  sub en2b 2 enMembership
  wait_for 30 eval '[ -n "$(notices en2b 7)" ]' || fail "adapters: the second subscriber heard nothing: $(cat "$work/en2b")"
  local seen=() want=()
  while IFS='=' read -r id address; do
    node_addresses "${id%%.*}" | grep -qxF "$address" ||
      fail "adapters: $id's alias $address is none of node ${id%%.*}'s [$(node_addresses "${id%%.*}" | paste -sd' ')]"
    seen+=("${id%%.*}:$address")
  done < <(aliases en2b)
  [ "$(printf '%s\n' "${seen[@]}" | sort | paste -sd' ')" = "$ETHER" ] ||
    fail "adapters: enMembership's aliases [${seen[*]}], not [$ETHER]: $(first_notice en2b)"
  eth1=$(aliases en2b | sed -n 's/^\(2\.[0-9]*\)=10\.250\.1\.2$/\1/p')
  [ -z "$(field "$(notices en1 7)" alias)" ] || fail "adapters: node 1's enMembership has aliases: $(notices en1 7)"
  # Without alias data the instances are the adapters' names' (eth0 0, eth1 1).
  [ "$(view en1)" = "1.0,1.1,2.0,2.1,3.0,3.1" ] || fail "adapters: node 1's enMembership lists [$(view en1)]"
  local all2
  all2=$(view all1 | tr ',' '\n' | grep '^2\.' | paste -sd,)
  [ "$all2" = "2.1,2.2" ] || fail "adapters: node 2's adapters in allAdapterMembership are [$all2], not 2.1 and 2.2"
  echo "t=$SECONDS s: adapters: enMembership and allAdapterMembership list the six, node 2's eth1 $eth1" >&2

  # --- node 2's eth1 down and up again
  zt-node 2 ip link set eth1 down
  # Node 1 hears node 2's adapter of ring_b die; node 2 itself, cut off ring_b, every one.
  grsv_wait 60 1 "Reporting adapter deaths for network [enMembership], [1] adapters:" || fail "adapters: node 1: no report line"
  # An adapter died: its leave goes with the leave information, reason 1.
  local tag back
  while read -r tag id; do
    wait_for 60 heard "$tag" "$id" leave 1 ||
      fail "adapters: $tag did not hear $id gone (a delta leave, reason 1): $(notices "$tag" 7 | tail -3)"
    ! grep -qxF "$id" <<<"$(view "$tag" | tr ',' '\n')" || fail "adapters: $tag still lists $id: $(view "$tag")"
  done <<<"en2 $eth1
en1 2.1
en2b $eth1"
  wait_for 60 eval 'heard all1 2.1 leave || heard all1 2.2 leave' ||
    fail "adapters: allAdapterMembership did not hear node 2's eth1 gone: $(notices all1 7 | tail -3)"
  back=$(heard_count en1 2.1 join)
  zt-node 2 ip link set eth1 up
  wait_for 60 heard all1 2.3 join || fail "adapters: the returning eth1 of node 2 is not 2.3: $(notices all1 7 | tail -3)"
  wait_for 60 heard_more en1 2.1 join "$back" || fail "adapters: node 1's enMembership did not hear 2.1 again"
  echo "t=$SECONDS s: adapters: node 2's eth1 down (a leave with its leave information) and up (2.3)" >&2
}

# --- setup: a client whose init asks for the adapter table hears the node number and
# limits first, then the table's two packages, the first naming both networks
setup_section() {
  zt-node 2 "$PEER" client init --adapter-info >"$work/setup" 2>&1 ||
    fail "setup: gspeer client on node 2: $(tail -3 "$work/setup")"
  local got
  got=$(sed -n 's/^got \([A-Z]*\) .*/\1/p' "$work/setup" | paste -sd' ')
  [ "$got" = "NODENUM ADAPTERS ADAPTERS" ] || fail "setup: node 2's setup heard [$got]: $(cat "$work/setup")"
  grep -q '^got ADAPTERS package=1/2 .* names=ring_a,ring_b types=ether$' "$work/setup" &&
    grep -q '^got ADAPTERS package=2/2 ' "$work/setup" || fail "setup: node 2's packages: $(grep ADAPTERS "$work/setup")"
  echo "t=$SECONDS s: setup: the node number and limits, then two adapter packages naming ring_a and ring_b" >&2
}

# --- refresh: node 3's adapter of ring_b leaves the list: a removal (leave reason 2)
refresh_section() {
  view en1 | tr ',' '\n' | grep -qxF 3.1 || fail "refresh: node 1's enMembership lacks 3.1: $(view en1)"
  list 2
  zt-node 1 tpsvctrl -r || fail "refresh: tpsvctrl -r"
  # A deconfigured adapter's leave goes with the leave information, reason 2.
  wait_for 60 heard en1 3.1 leave 2 ||
    fail "refresh: node 1's enMembership did not hear 3.1 removed (a delta leave, reason 2): $(notices en1 7 | tail -3)"
  echo "t=$SECONDS s: refresh: node 3's ring_b adapter removed (a leave with its leave information)" >&2
}

# kill_tpsvd K: kill -9 of node K's topology daemon; its grsv ends with exit 4.
kill_tpsvd() {
  local pid
  pid=$(zt-node "$1" sh -c 'pgrep -x tpsvd | head -1')
  [ -n "$pid" ] || fail "node $1: no tpsvd"
  zt-node "$1" kill -9 "$pid"
  gone() { [ "$(grsv_ended "$1")" = 1024 ]; }
  wait_for 30 gone "$1" || fail "node $1: grsv did not end with exit 4 (wait status [$(grsv_ended "$1")])"
  grsv_has "$1" "tpsv subsystem died with hb_errno = 16, grsv will also exit." || fail "node $1: no line of tpsvd's end"
}

if [ "$mode" = membership ]; then
  form
  host_section
  setup_section
  adapter_section
  refresh_section
  # --- end: node 3's tpsvd killed; its harness ends, node 3's provider fails
  kill_tpsvd 3
  # A host's failure: a delta leave, no leave reasons.
  wait_for 60 heard hm1 3.0 leave || fail "end: the subscriber did not hear 3.0 gone (a delta leave): $(notices hm1 7 | tail -3)"
  [ "$(heard_count hm1 3.0 leave none)" -gt 0 ] || fail "end: 3.0's failure came with leave reasons: $(notices hm1 7 | tail -3)"
  view_is hm1 "1.0,2.0" || fail "end: HostMembership lists [$(view hm1)]"
  echo "grsv membership: HostMembership's joins and failure, the adapter table at setup, enMembership's aliases, adapter failures and returns, a removal, tpsvd's end ($SECONDS s)"
  exit 0
fi

if [ "$mode" = --full ]; then
  cycles=${GRSV_SOAK_CYCLES:-200}
  [ "$cycles" -ge 1 ] || fail "GRSV_SOAK_CYCLES is at least 1"
  # Node 2's harness under valgrind: grsv defined here first (tools/run --grsv defines it
  # only when it is not), the harness valgrind's program.
  vlog=/var/ha/log/valgrind.grsv
  define_grsv 2 -R /usr/bin/valgrind "--log-file=$vlog.%p --error-limit=no $HARNESS grsv"
  form
  host_section
  groups="HostMembership enMembership dpnRawMembership trMembership fddiMembership atmMembership rs232Membership
    tmscsiMembership tmssaMembership slipMembership vj0Membership myriMembership allAdapterMembership"
  for k in $ZT_NODES; do
    for g in $groups; do sub "$g.$k" "$k" "$g"; done
  done
  # Each subscriber is answered: its group's members, or a delayed error (no network).
  answered() { grep -qE '^notice type=(2|7) ' "$work/$1"; }
  for k in $ZT_NODES; do
    for g in $groups; do wait_for 90 answered "$g.$k" || fail "soak: $g on node $k unanswered: $(cat "$work/$g.$k")"; done
    wait_for 60 six "enMembership.$k" || fail "soak: node $k's enMembership lacks adapters: $(view "enMembership.$k")"
  done
  echo "t=$SECONDS s: soak: every node's thirteen subscribers answered" >&2
  # rss K: node K's harness's resident set (kB); node 2's is valgrind's, not counted.
  rss() { zt-node "$1" sh -c 'awk "/^VmRSS:/ {print \$2}" /proc/$(pidof gsd_harness | cut -d" " -f1)/status'; }
  # node 2's adapter changes as every enMembership subscriber heard them (a death with
  # its leave reason, 1)
  deaths() { heard_count "enMembership.$1" '2\.[0-9]+' leave 1; }
  returns() { heard_count "enMembership.$1" '2\.[0-9]+' join; }
  all_at() { local k; for k in $ZT_NODES; do [ "$("$1" "$k")" -ge "$2" ] || return 1; done; }
  declare -A first=() d0=() r0=()
  for k in $ZT_NODES; do d0[$k]=$(deaths "$k"); r0[$k]=$(returns "$k"); done
  warm=$(((cycles + 9) / 10))
  for i in $(seq 1 "$cycles"); do
    zt-node 2 ip link set eth1 down
    for k in $ZT_NODES; do
      wait_for 60 eval "[ \$(deaths $k) -ge $((d0[$k] + i)) ]" || fail "soak: cycle $i: node $k heard no death of node 2's eth1"
    done
    zt-node 2 ip link set eth1 up
    for k in $ZT_NODES; do
      wait_for 60 eval "[ \$(returns $k) -ge $((r0[$k] + i)) ]" || fail "soak: cycle $i: node $k heard no return of node 2's eth1"
    done
    if [ "$i" = "$warm" ]; then
      for k in 1 3; do first[$k]=$(rss "$k"); done
    fi
    [ $((i % 10)) != 0 ] || echo "t=$SECONDS s: soak: cycle $i of $cycles" >&2
  done
  for k in 1 3; do
    last=$(rss "$k")
    echo "soak: node $k's harness RSS ${first[$k]} kB after cycle $warm, $last kB after cycle $cycles"
    # A leak of a provider, a protocol or a notice a cycle would pass this.
    [ "$last" -le $((first[$k] + first[$k] / 20 + 1024)) ] || fail "soak: node $k's RSS grew from ${first[$k]} to $last kB"
  done

  # --- node 3's tpsvd killed: the controller starts it and the harness again, which
  # finds the died mark and has its node's death simulated; then node 3 rejoins.
  certain_before=$(grsv_count 3 "$(entering 6 kCertain)")
  kill_tpsvd 3
  for k in 1 2; do
    wait_for 60 heard "HostMembership.$k" 3.0 leave || fail "soak: node $k's HostMembership did not hear 3.0 gone"
    [ "$(heard_count "HostMembership.$k" 3.0 leave none)" -gt 0 ] || fail "soak: node $k's HostMembership heard 3.0's failure with leave reasons"
  done
  zt-wait --nodes 3 --timeout 180 >/dev/null || fail "soak: the three did not form again"
  start_grsv 3
  wait_for 90 eval '[ "$(grsv_count 3 "$(entering 6 kCertain)")" -gt "$certain_before" ]' ||
    fail "soak: node 3 is not certain again"
  for k in 1 2; do
    wait_for 60 heard_more "HostMembership.$k" 3.0 join 0 || fail "soak: node $k's HostMembership did not hear 3.0 again"
    wait_for 30 view_is "HostMembership.$k" "1.0,2.0,3.0" || fail "soak: node $k's HostMembership lists [$(view "HostMembership.$k")]"
  done
  grsv_wait 30 3 "Now begin to accept the client connections." || fail "soak: node 3's restarted harness has no client socket"
  sub hm3 3 HostMembership
  wait_for 30 eval '[ "$(ids "$(field "$(first_notice hm3)" providers)")" = "1.0,2.0,3.0" ]' ||
    fail "soak: node 3's new subscriber: $(cat "$work/hm3")"
  echo "t=$SECONDS s: soak: node 3 rejoined as 3.0 after its simulated death" >&2

  # --- node 2's harness stopped: valgrind's report
  zt-node 2 svcdown -s grsv >/dev/null
  wait_for 120 eval 'zt-node 2 svcls -s grsv | grep -q inoperative' || fail "soak: node 2's harness did not stop under valgrind"
  report=$(zt-node 2 sh -c "cat $vlog.*")
  ! grep -E 'Invalid (read|write)|uninitialised' <<<"$report" || fail "soak: valgrind on node 2: $(head -60 <<<"$report")"
  grep -q 'ERROR SUMMARY' <<<"$report" || fail "soak: valgrind on node 2 wrote no summary"
  echo "soak: valgrind, node 2: $(grep 'ERROR SUMMARY' <<<"$report" | tail -1)"
  no_assert_logged 1 && no_assert_logged 2 || fail "soak: a failed assertion"
  echo "grsv soak: $cycles link cycles on node 2, 39 subscribers, RSS flat, node 3 back as 3.0 ($SECONDS s)"
  exit 0
fi

# --- start
end_startup_deaths "1 2"
wait_for 60 more_lines 3 "Started simulating death" 0 || fail "node 3: no start-up simulated death"
start_grsv
grsv_wait 30 3 "Telling tpsv NOT to simulate its own death. (number_of_configured_nodes=3)." ||
  fail "node 3: grsvd did not ask for -1"
wait_for 60 more_lines 3 "Finished simulating death" 0 || fail "node 3: its fresh grsvd did not end its simulated death"
up() { [ "$(grsv_ups 1)" = "1 2 3" ]; }
wait_for 60 up || fail "node 1's name server heard up only [$(grsv_ups 1)]"
echo "t=$SECONDS s: started; node 1 hears {1, 2, 3} up" >&2

# --- nodes: a cut and its end. Cut off, node 3 may become the name server of a domain of
# its own; back, it dissolves that domain for node 1's and its grsvd ends (10): so late.
zt-cut 3
grsv_wait 60 1 "DOWN: 3 (" || fail "node 1: node 3's death not heard"
before=$(grsv_count 1 "UP: 3 (")
zt-cut -u 3
rejoined() { [ "$(grsv_count 1 "UP: 3 (")" -gt "$before" ]; }
wait_for 90 rejoined || fail "node 1: node 3's return not heard"
echo "t=$SECONDS s: node 3 cut and back" >&2

# --- end: node 1's tpsvd killed, once its mark says it is the lowest node and the name
# server again (after the cut the domains merge: a mark of a node in between would not
# have its node's death simulated)
ns_mark() { [ "$(zt-node 1 sh -c 'awk "{print \$2}" /var/ha/run/grsv/mark 2>/dev/null')" = 3 ] && up; }
wait_for 60 ns_mark || fail "node 1's mark is [$(zt-node 1 cat /var/ha/run/grsv/mark)], not the name server's"
kill_tpsvd 1
# The daemon the controller started again read the died mark (the name server's node).
grsv_wait 60 1 "Telling tpsv to simulate its own death." || fail "node 1: the restarted grsvd found no died mark"
echo "grsv topology: nodes up, a cut and its end, tpsvd's end ($SECONDS s)"
