#!/usr/bin/env bash
# identcheck on a harnessed host, as a new user would run it: first on the fresh node
# with only what is installed, then with the staged unix mechanism named in
# /var/zt/cfg/ztsec.cfg, map files there, cluster membership from ztsec.nodeinfo.
. "$(dirname "$0")/../../../../testhost/zt-harness.sh" || exit 1
require_harness "/var/zt/cfg and /usr/sbin/kestiv/cfg"
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
ic=/usr/sbin/kestiv/bin/identcheck
module=/usr/sbin/kestiv/lib/mpm/unixmech.so
run() { # expected status, then the command's arguments; output in $out
  local want=$1; shift
  local rc=0
  out=$("$ic" "$@" 2>&1) || rc=$?
  [ "$rc" = "$want" ] || fail "identcheck $*: status $rc, not $want: $out"
}
has() { grep -qF -- "$1" <<<"$out" || fail "no '$1' in: $out"; }

# A fresh node: the installed configuration names the unix mechanism, and the installed
# global map, which maps nothing, lets the translator answer.
for f in ztsec.cfg ztsec_map.local ztsec_map.global; do
  [ ! -e "/var/zt/cfg/$f" ] || fail "/var/zt/cfg/$f on a fresh node"
done
run 0 -i
[ "$out" = $'identcheck: Security mechanisms supported by the ZtSec library on this\nnode:\n\t unix' ] ||
  fail "fresh list: $out"
run 38 -m unix alice@node1
[ "$out" = "identcheck: No mapping found for security network identifier alice@node1" ] ||
  fail "fresh mapping: $out"

mkdir -p /var/zt/cfg
printf '5 unix 0x00000001 %s i\n1 first 0x00000002 %s \n' "$module" "$module" >/var/zt/cfg/ztsec.cfg
cat >/var/zt/cfg/ztsec_map.local <<'MAP'
# maps of the test
unix:carol@nodeX=dave
unix:alice@node1=bob
unix:!mallory@*
unix:*@<cluster>=*
unix:root@*=nobody
MAP
printf 'NODE:\nNAME: node2\nCLUSTER: c1\nNODE:\nNAME: node3\nCLUSTER: c2\n' >/var/zt/cfg/ztsec.nodeinfo
# The node is active in cluster c1 (its definition and the name of the current one).
mkdir -p /var/zt/c1/cfg && printf "5 u v cid c1\n" >/var/zt/c1/cfg/nodedef.cfg
export ZT_CLUSTER_NAME=c1

run 0 -m unix alice@node1
[ "$out" = "identcheck: alice@node1 maps to bob" ] || fail "mapping: $out"
run 0 -m unix mallory@x
[ "$out" = "identcheck: Mapping explicitly denied for mallory@x" ] || fail "denial: $out"
run 0 -d h -m unix alice@node1
has $'\t carol@nodeX=dave did not yield a map'
has $'\t alice@node1=bob maps alice@node1 to bob'
run 0 -d m -m unix mallory@x
has $'\t !mallory@* denies a mapping for mallory@x'
run 0 -i
[ "$out" = $'identcheck: Security mechanisms supported by the ZtSec library on this\nnode:\n\t first\n\t unix' ] ||
  fail "list: $out"

# The cluster keyword: node2 is in the active cluster, node3 is not and goes on.
run 0 -m unix root@node2
[ "$out" = "identcheck: root@node2 maps to root" ] || fail "cluster: $out"
run 0 -d h -m unix root@node3
has $'\t *@<cluster>=* did not yield a map'
has "maps root@node3 to nobody"
run 38 -m unix nobody@elsewhere
has "identcheck: No mapping found for security network identifier nobody@elsewhere"
run 31 -m unix nohost
has "is an invalid network identifier"

# Control characters of an identifier and of a mapped name come out as \xHH (C0, DEL and
# C1 in UTF-8), so none reaches the terminal or forges a line; other characters stay.
printf 'unix:esc@node1=a\033[2Jb\nunix:ctl@node1=a\302\233b\n' >>/var/zt/cfg/ztsec_map.local
# Both columns are printf formats: "\\x1b" is the text printed, "\033" the byte itself.
while IFS='|' read -r want id text; do
  run "$want" -m unix "$(printf "$id")"
  [ "$out" = "$(printf "$text")" ] || fail "escaped '$id': $out"
done <<'CASES'
38|x\033]0;title\007@elsewhere|identcheck: No mapping found for security network identifier x\\x1b]0;title\\x07@elsewhere
38|x\nidentcheck: x maps to root@elsewhere|identcheck: No mapping found for security network identifier x\\x0aidentcheck: x maps to root@elsewhere
38|x\302\233\177\t\r@elsewhere|identcheck: No mapping found for security network identifier x\\xc2\\x9b\\x7f\\x09\\x0d@elsewhere
38|caf\303\251\302\240\\x@elsewhere|identcheck: No mapping found for security network identifier caf\303\251\302\240\\x@elsewhere
31|x\033|\t x\\x1b is an invalid network identifier
0|esc@node1|identcheck: esc@node1 maps to a\\x1b[2Jb
0|ctl@node1|identcheck: ctl@node1 maps to a\\xc2\\x9bb
CASES

# Usage errors: the message, then the usage text, status 4.
run 4 -m unix
has 2650-678
has "Usage: identcheck"
run 4 -m unix a@b c@d
has 2650-697
run 4
has 2650-678
run 4 -i -m unix
has 2650-684
run 4 -d x -m unix a@b
has "2650-679"
run 4 -d l -d m -m unix a@b
has 2650-680
run 4 -m unix -m unix a@b
has 2650-681
run 4 -q
has 2650-683
run 4 -m unix ''
has 2650-696
run 4 -m nosuch a@b
has 2650-695
run 0 -h
has "identcheck: Verification utility"

# No map file at all (the installed one removed too).
rm /var/zt/cfg/ztsec_map.local /usr/sbin/kestiv/cfg/ztsec_map.global
run 21 -m unix alice@node1
has 2650-677
# A module that is not there.
printf '1 unix 0x00000001 /usr/lib/nosuch.so i\n' >/var/zt/cfg/ztsec.cfg
run 22 -m unix alice@node1
has 2650-685
has 2650-671
echo "identcheck: all checks passed"
