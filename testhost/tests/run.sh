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
2|tools/run: --stage needs a directory|--stage
2|tools/run: '--bogus' is not an option of tools/run|--bogus
2|tools/run: --nodes needs the number of nodes, 1 to 200|--nodes
2|tools/run: --nodes x: give the number of nodes, 1 to 200|--nodes x
2|tools/run: --secure signs a cluster's packets: it goes with --nodes N|--secure
2|tools/run: -- needs the command to run after it|--
2|tools/run: --shell 'x': give a node number|--shell x
2|tools/run: --resmond comes first|--nodes 2 --resmond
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
3|tools/run: --resmond needs this node's service controller master|--resmond --peers
2|tools/run: --resmond takes --peers alone after it, not '-x'|--resmond -x
2|tools/run: --grsv takes the node's number alone, not '2' too|--grsv 1 2
EOF

# A directory that is no stage: one line that says what it is, status 2, nothing touched
# (the directory, nor the host's /etc).
notstage=$(mktemp -d)
trap 'rm -rf "$notstage"' EXIT
mkdir "$notstage/etc" && echo host >"$notstage/etc/hostname"
for dir in "$notstage" /etc /nonexistent "$notstage/etc/hostname"; do
  before=$(ls -lAR --full-time "$notstage"; stat -c '%y %s' /etc/hostname)
  rc=0
  got=$("$run" --stage "$dir" 2>&1) || rc=$?
  [ "$rc" = 2 ] || fail "tools/run --stage $dir: status $rc: $got"
  [ "$(wc -l <<<"$got")" = 1 ] && grep -q "^tools/run: --stage '$dir': " <<<"$got" ||
    fail "tools/run --stage $dir: not one line naming it: $got"
  [ "$before" = "$(ls -lAR --full-time "$notstage"; stat -c '%y %s' /etc/hostname)" ] ||
    fail "tools/run --stage $dir changed something"
done

# --resmond waits until the daemon listens, so that the next command reaches it, and says
# what it started: the daemon's socket, log and trace, each manager with its classes and
# when it starts. A daemon that ends at its start (a damaged class database) is said to
# have ended, status 1; --peers outside a cluster says why it cannot.
out=$("$run" --stage "$stage" -- sh -c 'mkdir -p /usr/sbin/kestiv/cfg/rmdefs /var/zt/cfg &&
  cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/ && echo R1 >/var/zt/cfg/testrm.resources &&
  "$0" --resmond &&
  resquery -n -s TestClass:: -a Name >/dev/null && echo "listed at once"' "$run" 2>&1) ||
  fail "tools/run --resmond: $out"
for want in "tools/run: the DIZ daemon runs: subsystem ztdiz (resmond, pid " \
            "  clients connect to /var/zt/IW/soc/mc/clsrv; log /var/zt/IW/log/mc/default, trace /var/zt/IW/log/mc/trace" \
            "    TestRM (TestClass): started by the daemon at its own start (AutoStart): /usr/lib/zt-test/testrm" \
            "    QOR.EvRespRM (QOR.EventResponse, QOR.Association, QOR.Condition): subsystem QOR.EvRespRM, started when a command first reaches one of its classes (svcls -a shows it inoperative until then)" \
            "listed at once"; do
  grep -qF -- "$want" <<<"$out" || fail "tools/run --resmond: no '$want' in: $out"
done
rc=0
out=$("$run" --stage "$stage" -- sh -c 'mkdir -p /var/zt/IW/cfg && echo damaged >/var/zt/IW/cfg/mc.cdb && "$0" --resmond' \
  "$run" 2>&1) || rc=$?
[ "$rc" = 1 ] && grep -qF "tools/run: the DIZ daemon (ztdiz) ended at its start; its log /var/zt/IW/log/mc/default says why" <<<"$out" ||
  fail "tools/run --resmond on a damaged class database: status $rc: $out"
rc=0
out=$("$run" --stage "$stage" -- "$run" --resmond --peers 2>&1) || rc=$?
[ "$rc" = 2 ] && grep -qF "tools/run: --resmond --peers makes a node of tools/run --nodes N a node of the cluster's peer domain" <<<"$out" ||
  fail "tools/run --resmond --peers on a node of no cluster: status $rc: $out"

# A stage without the topology daemon: --nodes says so and starts nothing.
empty=$(mktemp -d)
trap 'rm -rf "$empty" "$notstage"' EXIT
# A stage of the controller alone.
mkdir -p "$empty/usr/sbin" && printf '#!/bin/sh\n' >"$empty/usr/sbin/svcmaster" && chmod +x "$empty/usr/sbin/svcmaster"
for secure in "" --secure; do
  rc=0
  got=$("$run" --stage "$empty" --nodes 2 $secure -- true 2>&1) || rc=$?
  [ "$rc" = 3 ] || fail "tools/run --nodes $secure on a stage without tpsvd: status $rc: $got"
  grep -qF "tools/run: --nodes needs the topology daemon in the stage" <<<"$got" ||
    fail "tools/run --nodes $secure on a stage without tpsvd: $got"
done
