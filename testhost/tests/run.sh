#!/usr/bin/env bash
# The node that tools/run starts: the master runs as init would start it (a child of
# process 1 leading its own session), the commands reach it, a subsystem started
# through it runs, and leaving ends them all.
set -euo pipefail
harness=$1 stage=$2 run=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$harness" --stage "$stage" --net --hostname node1 -- "$run" --inside bash -euc '
  m=$(cat /run/svcmaster.pid)
  read -r ppid sid < <(ps -o ppid=,sid= -p "$m")
  [ "$ppid" = 1 ] && [ "$sid" = "$m" ] || { echo "master: parent $ppid, session $sid"; exit 1; }
  svcadd -s demo -p /bin/sleep -a 300 -u root >/dev/null
  svcup -s demo >/dev/null
  for _ in $(seq 1 100); do svcls -s demo | grep -q active && break; sleep 0.05; done
  svcls -s demo | grep -q " active" || { svcls -a; exit 1; }
  echo "ran"
  exit 7') && rc=0 || rc=$?
[ "$rc" = 7 ] || fail "tools/run did not hand back the command's status ($rc): $out"
[ "$out" = ran ] || fail "on the node: $out"
