#!/usr/bin/env bash
# The node that tools/run starts: the master runs as init would start it (a child of
# process 1 leading its own session), the commands reach it, a subsystem started
# through it runs, and leaving ends them all. Its options: help, bad values, its own
# steps refused on this machine (and where a node has no master), and --nodes on a
# stage without the topology daemon.
set -euo pipefail
harness=$1 stage=$2 run=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$run" --stage "$stage" -- bash -euc '
  m=$(cat /run/svcmaster.pid)
  read -r ppid sid < <(ps -o ppid=,sid= -p "$m")
  [ "$ppid" = 1 ] && [ "$sid" = "$m" ] || { echo "master: parent $ppid, session $sid"; exit 1; }
  svcadd -s demo -p /bin/sleep -a 300 -u root >/dev/null
  svcup -s demo >/dev/null
  for _ in $(seq 1 1200); do svcls -s demo | grep -q active && break; sleep 0.05; done
  svcls -s demo | grep -q " active" || { svcls -a; exit 1; }
  echo "ran"
  exit 7') && rc=0 || rc=$?
[ "$rc" = 7 ] || fail "tools/run did not hand back the command's status ($rc): $out"
[ "$out" = ran ] || fail "on the node: $out"

# Options: what each one answers, by status and a line of its output.
while IFS='|' read -r want line args; do
  rc=0
  got=$("$run" $args 2>&1) || rc=$?
  [ "$rc" = "$want" ] || fail "tools/run $args: status $rc, not $want: $got"
  grep -qF -- "$line" <<<"$got" || fail "tools/run $args: no '$line' in: $got"
done <<'EOF'
0|  -- CMD [ARG...]  run CMD instead of a shell|--help
0|  --nodes N        N nodes, node1 to nodeN at 10.250.0.1 to 10.250.0.N, joined by a|-h
2|usage: tools/run|--nodes x
2|usage: tools/run|--nodes 0
2|tools/run: --nodes 99999999999999999999: give the number of nodes, 1 to 200|--nodes 99999999999999999999
2|tools/run: --nodes 201: give the number of nodes, 1 to 200|--nodes 201
2|usage: tools/run|--shell x
2|usage: tools/run|--shell 1 2
2|usage: tools/run [--help] [--stage DIR] [--nodes N [--secure]] [-- CMD [ARG...]]|--bogus
2|usage: tools/run|--secure
0|  --secure         with --nodes: the daemons sign their packets with one key that|--help
0|  --grsv K         on a node of such a cluster whose master runs (from the switch:|--help
0|                   group of every node and the grsv daemons one|--help
2|usage: tools/run|--
2|usage: tools/run|--stage
2|tools/run: --grsv K starts grsv on a node of a cluster that tools/run --nodes N runs|--grsv 1
2|tools/run: --stop-node is a step of tools/run on its own nodes, not a command for this machine|--stop-node
2|tools/run: --node is a step of tools/run on its own nodes|--node 1 3
2|tools/run: --cluster is a step of tools/run on its own nodes|--cluster plain true
2|tools/run: --inside is a step of tools/run on its own nodes|--inside true
EOF

# Inside the harness, on a node without a master, the steps that need one say so.
while IFS='|' read -r want line args; do
  rc=0
  got=$("$harness" --stage "$stage" -- "$run" $args 2>&1) || rc=$?
  [ "$rc" = "$want" ] || fail "tools/run $args on a node without a master: status $rc, not $want: $got"
  grep -qF -- "$line" <<<"$got" || fail "tools/run $args on a node without a master: no '$line' in: $got"
done <<'EOF'
3|tools/run: --grsv needs this node's service controller master, which does not run here|--grsv 1
3|tools/run: --stop-node stops the master that tools/run started on this node, and none runs here|--stop-node
EOF

# A stage without the topology daemon: --nodes says so and starts nothing.
empty=$(mktemp -d)
trap 'rmdir "$empty"' EXIT
for secure in "" --secure; do
  rc=0
  got=$("$run" --stage "$empty" --nodes 2 $secure -- true 2>&1) || rc=$?
  [ "$rc" = 3 ] || fail "tools/run --nodes $secure on a stage without tpsvd: status $rc: $got"
  grep -qF "tools/run: --nodes needs the topology daemon in the stage" <<<"$got" ||
    fail "tools/run --nodes $secure on a stage without tpsvd: $got"
done
