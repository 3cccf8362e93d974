#!/usr/bin/env bash
# The perl section of dizcli_cluster (dizcli_perl.sh) on a cluster of its own, until that
# test sources it: two nodes (testhost/zt-cluster --nodes 2), authd on both with each
# other's host token, node 1's resmond -r under its master with testrm serving R1 to R3.
#   perl_cluster.sh HBA_CLIENT
set -euo pipefail
client=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
repo=$(cd "$(dirname "$0")/../.." && pwd -P)
# shellcheck source=../../security/MPM/unixmech/tests/authd_pair.sh
. "$repo/security/MPM/unixmech/tests/authd_pair.sh"
authd_pair "$client" "mkdir -p /var/zt/IW/cfg && echo IW >/var/zt/cfg/current_cluster &&
  echo '1 node1 node1 IW IW' >/var/zt/IW/cfg/nodedef.cfg"
zt-node 1 sh -c "setsid -f sh -c 'exec /sbin/svcmaster </dev/null >/dev/null 2>&1' &&
  mkdir -p /usr/sbin/kestiv/cfg/rmdefs && cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/ &&
  printf 'R1 1\nR2 2\nR3 3\n' >/var/zt/cfg/testrm.resources &&
  printf 'DEFAULT\n root@LOCALHOST * rw\n root@node2 * rw\n' >/var/zt/cfg/ztdiz.acls &&
  chmod 0644 /var/zt/cfg/testrm.resources /var/zt/cfg/ztdiz.acls"
for _ in $(seq 300); do
  zt-node 1 test -S /dev/SVC && break
  sleep 0.2
done
zt-node 1 env RESMOND_ARGS="-r -d sec=2" "$repo/tools/run" --resmond || fail "tools/run --resmond on node 1"
for _ in $(seq 300); do
  zt-node 1 ss -Hltn 'sport = :6790' | grep -q . && zt-node 1 test -S /run/testrm.ctl && break
  sleep 0.2
done
zt-node 1 test -S /run/testrm.ctl || fail "testrm did not start on node 1"
# shellcheck source=dizcli_perl.sh
. "$repo/perl/tests/dizcli_perl.sh"
