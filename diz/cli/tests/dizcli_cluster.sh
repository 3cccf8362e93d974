#!/usr/bin/env bash
# The DIZ command-line tools on two nodes (testhost/zt-cluster --nodes 2), by section:
#  - remote: authd on both nodes with each other's host token, node 1's resmond -r with
#    testrm (R1, R2) and an access list granting root@node2 everything; the commands run on
#    node 2 with ZT_CONTACT=10.250.0.1, authenticated through both authd: a listing, a
#    define that lands on node 1 (whose resmond's "sec" trace names root@node2), and with
#    node 1's resmond stopped the session's ERROR line.
#  - java: node 1's resmond -r and testrm again; node 2's JVM opens a session through a
#    ZtIPContactPoint of node 1's address and lists resquery's handles of TestClass
#    (jni/tests/dizcli_java.sh).
#  - domain: the management domain of resmond_dm_nodes.sh (node 1 the server, node 2 a
#    managed node with testrm and R1 to R3): ZT_MANAGEMENT_SCOPE=3 on node 1 lists node 2's
#    handles and selects by name there; without it (the local scope, no testrm on node 1)
#    the listing fails with an ERROR line.
#   dizcli_cluster.sh HBA_CLIENT [SECTION...]   (default: remote java domain; ZT_CMDS_BIN: a
#   directory whose commands come first, such as a sanitizers' build)
set -euo pipefail
client=$1
shift
sections=${*:-remote java domain}
fail() { echo "FAIL: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd -P)
run=$here/../../../tools/run
bin=/usr/sbin/kestiv/bin
# The commands by name, as their messages name them.
path=PATH=${ZT_CMDS_BIN:+$ZT_CMDS_BIN:}$bin:/usr/bin:/bin
dizcdb=/usr/lib/zt-test/dizcdb
ip1=$ZT_NODE_ADDR_1 ip2=$ZT_NODE_ADDR_2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

T=$work
# shellcheck source=rows.sh
. "$here/rows.sh"

remote() {
  # shellcheck source=../../../security/MPM/unixmech/tests/authd_pair.sh
  . "$here/../../../security/MPM/unixmech/tests/authd_pair.sh"
  authd_pair "$client" "mkdir -p /var/zt/IW/cfg && echo IW >/var/zt/cfg/current_cluster &&
    echo '1 node1 node1 0123456789abcdef IW' >/var/zt/IW/cfg/nodedef.cfg"
  # resmond -r under node 1's master, as tools/run --resmond starts it, with testrm.
  zt-node 1 sh -c "echo '1 node1 node1 IW IW' >/var/zt/IW/cfg/nodedef.cfg &&
    mkdir -p /usr/sbin/kestiv/cfg/rmdefs && cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/ &&
    printf 'R1 1\nR2 2\n' >/var/zt/cfg/testrm.resources &&
    printf 'DEFAULT\n root@LOCALHOST * rw\n root@node2 * rwa\n' >/var/zt/cfg/ztdiz.acls &&
    chmod 0644 /var/zt/cfg/testrm.resources /var/zt/cfg/ztdiz.acls &&
    setsid -f sh -c 'exec /sbin/svcmaster </dev/null >/dev/null 2>&1'"
  for _ in $(seq 300); do
    zt-node 1 test -S /dev/SVC && break
    sleep 0.2
  done
  zt-node 1 env RESMOND_ARGS="-r -d sec=2" "$run" --resmond || fail "tools/run --resmond on node 1"
  for _ in $(seq 300); do
    zt-node 1 ss -Hltn 'sport = :6790' | grep -q . && zt-node 1 test -S /run/testrm.ctl && break
    sleep 0.2
  done
  zt-node 1 test -S /run/testrm.ctl || fail "testrm did not start on node 1"
  echo "t=$SECONDS s: resmond -r and testrm on node 1" >&2

  row "a listing from node 2" 0 "$(printf '%s\n' Name::R1 Name::R2)" "" \
    zt-node 2 env "$path" ZT_CONTACT="$ip1" resquery -n -s 'TestClass::' -a Name
  zt-node 2 env "$path" ZT_CONTACT="$ip1" resdefine TestClass::Name::r2 >"$work/out" 2>&1 ||
    fail "resdefine from node 2: $(cat "$work/out")"
  grep -Eqx '0x[0-9a-f]{4} 0x[0-9a-f]{4}( 0x[0-9a-f]{8}){4}' "$work/out" || fail "resdefine printed: $(cat "$work/out")"
  row "the define landed on node 1" 0 "Name::r2" "" zt-node 1 env "$path" resquery -n -s 'TestClass::Name=="r2"' -a Name
  zt-node 1 $bin/traceview /var/zt/IW/log/mc/trace | grep -q 'identity "root@node2"' ||
    fail "node 1's resmond did not see root@node2"
  echo "t=$SECONDS s: node 2 listed and defined through node 1's resmond as root@node2" >&2

  zt-node 1 $bin/svcdown -s ztdiz >/dev/null || fail "svcdown"
  for _ in $(seq 300); do
    zt-node 1 $bin/svcls -s ztdiz | grep -q inoperative && break
    sleep 0.2
  done
  row "node 1's resmond stopped" 5 "" \
    "ERROR::::5::mc_start_session::2::resquery: 2612-022 A session could not be established with the DIZ daemon on $ip1." \
    zt-node 2 env "$path" ZT_CONTACT="$ip1" resquery -s 'TestClass::'
  # testrm outlives the daemon's connection: it is told to end; node 1 keeps no manager.
  zt-node 1 sh -c 'test -S /run/testrm.ctl && echo exit | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl >/dev/null' || true
  zt-node 1 rm -f /usr/sbin/kestiv/cfg/rmdefs/TestRM.mdef /var/zt/cfg/ztdiz.acls /var/zt/cfg/testrm.resources
  echo "dizcli_cluster: remote passed"
}

domain() {
  # shellcheck source-path=SCRIPTDIR/../../mcdaemon/tests source=../../mcdaemon/tests/resmond_dm_nodes.sh
  . "$here/../../mcdaemon/tests/resmond_dm_nodes.sh"
  echo "t=$SECONDS s: the management domain, node 2 up on node 1" >&2
  zt-node 1 env "$path" ZT_MANAGEMENT_SCOPE=3 resquery -s 'TestClass::' >"$work/out" 2>"$work/err" ||
    fail "the domain's listing: $(cat "$work/out" "$work/err")"
  [ "$(grep -Ec '^0x[0-9a-f]{4} 0x[0-9a-f]{4} 0x00000000 0x000000d2 0x[0-9a-f]{8} 0x[0-9a-f]{8}$' "$work/out")" = 3 ] &&
    [ "$(wc -l <"$work/out")" = 3 ] || fail "node 2's three handles: $(cat "$work/out" "$work/err")"
  row "a selection in the domain" 0 "Name::R1" "" \
    zt-node 1 env "$path" ZT_MANAGEMENT_SCOPE=3 resquery -n -s 'TestClass::Name=="R1"' -a Name
  zt-node 1 env "$path" resquery -s 'TestClass::' >"$work/out" 2>"$work/err" && fail "the local scope listed: $(cat "$work/out")"
  [ ! -s "$work/out" ] && [ "$(grep -c . "$work/err")" = 1 ] && grep -q '^ERROR::TestClass::::' "$work/err" ||
    fail "the local scope on node 1: $(cat "$work/out" "$work/err")"
  echo "dizcli_cluster: domain passed"
}

# shellcheck source=../../../jni/tests/dizcli_java.sh
. "$here/../../../jni/tests/dizcli_java.sh"

for section in $sections; do
  case "$section" in
  remote) remote ;;
  java) dizcli_java ;;
  domain) domain ;;
  *) fail "no section $section" ;;
  esac
done
