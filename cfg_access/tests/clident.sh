#!/usr/bin/env bash
# clident on a node of the harness: without the node's cluster files, then with the files
# written here (the current cluster's name, its nodedef.cfg), and ZT_CLUSTER_NAME.
#   clident.sh   (ZT_CMDS_BIN: a directory whose commands come first, such as a sanitizers' build)
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
export PATH=${ZT_CMDS_BIN:+$ZT_CMDS_BIN:}/usr/sbin/kestiv/bin:$PATH
unset ZT_CLUSTER_NAME
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# shellcheck source=../../diz/cli/tests/rows.sh
. "$(dirname "$0")/../../diz/cli/tests/rows.sh"

usage="usage: clident [-c] [-n] [-i] [-h]"
rm -f /var/zt/cfg/current_cluster
row "an unknown option without cluster files" 1 "" "$usage" clident -z
row "-h" 1 "" "$usage" clident -h
row "no cluster files" 1 "" "# clident - cu_get_cluster_info() returns 1" clident
row "no cluster files, with options" 1 "" "# clident - cu_get_cluster_info() returns 1" clident -n -c

mkdir -p /var/zt/cfg /var/zt/demo/cfg /var/zt/other/cfg
echo demo >/var/zt/cfg/current_cluster
echo "7 node1 node1 4a0c9e21-17d2-4c35-9b1e-00000000d001 demo" >/var/zt/demo/cfg/nodedef.cfg
echo "12 node1 node1 other-id other" >/var/zt/other/cfg/nodedef.cfg
row "the three lines" 0 "$(printf '%s\n' 'CLUSTER_NAME demo' 'CLUSTER_ID   4a0c9e21-17d2-4c35-9b1e-00000000d001' \
  'NODE_NUMBER  7')" "" clident
row "-n -c: number and name on one line" 0 "7 demo" "" clident -n -c
row "fields in the order given, repeated" 0 "4a0c9e21-17d2-4c35-9b1e-00000000d001 7 4a0c9e21-17d2-4c35-9b1e-00000000d001" "" \
  clident -i -n -i
row "options in one word" 0 "demo 7" "" clident -cn
row "an unknown option after good ones" 1 "" "$usage" clident -c -z
row "ZT_CLUSTER_NAME names another cluster" 0 "12 other" "" env ZT_CLUSTER_NAME=other clident -n -c
echo "1 node1" >/var/zt/demo/cfg/nodedef.cfg
row "a nodedef.cfg line of too few fields" 1 "" "# clident - cu_get_cluster_info() returns 1" clident
echo "clident: passed"
