#!/bin/sh
# ditable (over the real libdomtables and the controller, the DIZ daemon not running)
# against dizcdb's table writer, byte for byte: a SET of each table kind, then the file's
# mode and checksum by Perl, a dump, and the membership marker. In the harness.
#   dapi_cross_test.sh
set -eu
fail() { echo "dapi_cross_test: $*" >&2; exit 1; }
ditable=/usr/lib/zt-test/ditable
dizcdb=/usr/lib/zt-test/dizcdb

# The controller's master, as the system's init starts it; with ztdiz not active it
# answers the library's request -9036, and the library puts each file in place itself.
setsid -f sh -c 'echo $$ >/run/svcmaster.pid; exec /sbin/svcmaster </dev/null >/dev/null 2>&1'
i=0
until [ -S /dev/SVC ] && [ -d /dev/.SVC-unix ]; do
  i=$((i + 1)); [ "$i" -lt 6000 ] || fail "svcmaster does not listen"; sleep 0.01
done
trap 'kill "$(cat /run/svcmaster.pid)" 2>/dev/null || true' EXIT
mkdir -p /var/zt/cfg /var/zt/IW/cfg
echo IW >/var/zt/cfg/current_cluster
echo "1 $(hostname) $(hostname) IW IW" >/var/zt/IW/cfg/nodedef.cfg
T=$(mktemp -d)
cd "$T" # di_log, if anything fails

# kind, ditable's entries, dizcdb's description, the file.
check() {
  out=$($ditable set "$1" $2) || fail "ditable set $1: $out"
  [ "$out" = "rc=0" ] || fail "ditable set $1 printed: $out"
  echo "$3" >"$T/$1.json"
  $dizcdb mktable "$T/$1.json" "$T/$1.want"
  cmp "$4" "$T/$1.want" || fail "$1: ditable's file differs from dizcdb's"
  [ "$(stat -c %a "$4")" = 600 ] || fail "$1: mode $(stat -c %a "$4")"
  perl -e 'binmode STDIN; local $/; $_ = <STDIN>; my @w = unpack("V*", $_); my $x = 0;
           $x ^= $w[$_] for grep { $_ != 1 } 0 .. $#w; exit($x == $w[1] && $w[0] == length($_) ? 0 : 1)' <"$4" ||
    fail "$1: Perl finds another checksum or size"
}
# "10.1" is read as inet_aton reads it: 10.0.0.1.
check mn "0x0000000100000002/tok1/node2,n2/10.250.0.2,10.1 0x0000000100000003/tok3/node3/10.250.0.3" \
  '{"type": 1, "seq": 1, "word4": 1296969777, "entries": [
    {"node_id": "0x0000000100000002", "key_token": "tok1", "names": ["node2", "n2"], "ips": ["10.250.0.2", "10.0.0.1"], "seq": 1},
    {"node_id": "0x0000000100000003", "key_token": "tok3", "names": ["node3"], "ips": ["10.250.0.3"], "seq": 1}]}' \
  /var/zt/cfg/ztdiz.mntbl
check ngn "g1/node2,node3 empty/ g2/node9" \
  '{"type": 2, "seq": 1, "word4": 1313295921, "entries": [
    {"name": "g1", "members": ["node2", "node3"], "seq": 1}, {"name": "empty", "members": [], "seq": 1},
    {"name": "g2", "members": ["node9"], "seq": 1}]}' /var/zt/cfg/ztdiz.ngntbl
check mcp "0x10/tokm/mgr1/10.0.0.1,10.0.0.2" \
  '{"type": 3, "seq": 1, "word4": 1296257073, "entries": [
    {"node_id": "0x10", "key_token": "tokm", "mn_name": "mgr1", "ips": ["10.0.0.1", "10.0.0.2"], "seq": 1}]}' \
  /var/zt/cfg/ztdiz.mcptbl
check srcn "0x20/1/nodeA 0x21/2/nodeB,b" \
  '{"type": 4, "seq": 1, "word4": 1397902897, "entries": [
    {"node_id": "0x20", "node_number": 1, "names": ["nodeA"], "seq": 1},
    {"node_id": "0x21", "node_number": 2, "names": ["nodeB", "b"], "seq": 1}]}' /var/zt/IW/cfg/ztdiz.srcntbl

# A changed token: sequence 2, in the file and in the dump.
$ditable set mn "0x0000000100000002/tok2/node2,n2/10.250.0.2,10.1" >/dev/null
dump=$($ditable dump mn)
printf '%s\n' "$dump" | grep -qx "Current table sequence number = 2" || fail "dump: $dump"
printf '%s\n' "$dump" | grep -q "$(printf '^\tKey Token = tok2$')" || fail "dump: $dump"
# A SET without entries answers 8 and writes nothing.
before=$(md5sum </var/zt/cfg/ztdiz.mntbl)
out=$($ditable set mn || true)
[ "$(printf '%s\n' "$out" | head -1)" = "rc=8" ] || fail "empty set: $out"
[ "$(md5sum </var/zt/cfg/ztdiz.mntbl)" = "$before" ] || fail "empty set wrote"

# The marker: empty, 0600, without a daemon.
[ "$($ditable setdd)" = "rc=0" ] || fail "setdd"
[ -f /var/zt/cfg/ztdiz.isdd ] && [ ! -s /var/zt/cfg/ztdiz.isdd ] || fail "no empty marker"
[ "$(stat -c %a /var/zt/cfg/ztdiz.isdd)" = 600 ] || fail "marker mode"
[ "$($ditable unsetdd)" = "rc=0" ] && [ ! -e /var/zt/cfg/ztdiz.isdd ] || fail "unsetdd"
echo "dapi_cross_test: every kind equal to dizcdb's writer"
