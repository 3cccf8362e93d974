#!/usr/bin/env bash
# The java section of dizcli_cluster (dizcli_java.sh) on a cluster of its own, until that
# test sources it: two nodes (testhost/zt-cluster --nodes 2), authd on both with each
# other's host token, node 1's master with testrm serving R1 and R2 and ztdiz.acls
# granting root@node2, as dizcli_cluster's remote section leaves them.
#   java_cluster.sh HBA_CLIENT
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
  printf 'R1 5\nR2 7\n' >/var/zt/cfg/testrm.resources &&
  printf 'DEFAULT\n root@LOCALHOST * rw\n root@node2 * rw\n' >/var/zt/cfg/ztdiz.acls &&
  chmod 0644 /var/zt/cfg/testrm.resources /var/zt/cfg/ztdiz.acls"
for _ in $(seq 300); do
  zt-node 1 test -S /dev/SVC && break
  sleep 0.2
done
# shellcheck source=dizcli_java.sh
. "$repo/jni/tests/dizcli_java.sh"
dizcli_java
