#!/usr/bin/env bash
# zt-cluster --share: the directory is made on the switch, root's and 0700, and only the
# nodes named see it (the same files, both ways); a malformed share is refused before
# anything starts.
set -euo pipefail
cluster=$1 stage=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

for args in "--share rel:1" "--share /var/x:3" "--share /var/x:0" "--share /var/x:a" "--share /var/x"; do
  rc=0
  # shellcheck disable=SC2086
  err=$("$cluster" --stage "$stage" --nodes 2 $args -- true 2>&1) || rc=$?
  [ "$rc" = 2 ] && grep -q 'zt-cluster: --share' <<<"$err" || fail "zt-cluster $args: exit $rc: $err"
done

"$cluster" --stage "$stage" --nodes 3 --share /var/zts:1,3 -- bash -euc '
  fail() { echo "FAIL: $*" >&2; exit 1; }
  [ "$(stat -c "%a %u %F" /var/zts)" = "700 0 directory" ] || fail "switch: $(stat -c "%a %u %F" /var/zts)"
  zt-node 1 sh -c "echo one >/var/zts/from1"
  [ "$(zt-node 3 cat /var/zts/from1)" = one ] || fail "node 3 does not see node 1'"'"'s file"
  [ "$(cat /var/zts/from1)" = one ] || fail "the switch does not see node 1'"'"'s file"
  [ "$(zt-node 3 stat -c "%a %u" /var/zts)" = "700 0" ] || fail "node 3: $(zt-node 3 stat -c "%a %u" /var/zts)"
  ! zt-node 2 test -e /var/zts/from1 || fail "node 2 sees the share"
'
echo "share: made 0700, seen by nodes 1 and 3 only"
