#!/usr/bin/env bash
# The node that tools/run starts: the master runs as init would start it (a child of
# process 1 leading its own session), the commands reach it, a subsystem started
# through it runs, and leaving ends them all. Its options: help, and what is not built.
set -euo pipefail
harness=$1 stage=$2 run=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$run" --stage "$stage" -- bash -euc '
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

# Options: what each one answers, by status and a line of its output.
while IFS='|' read -r want line args; do
  rc=0
  got=$("$run" $args 2>&1) || rc=$?
  [ "$rc" = "$want" ] || fail "tools/run $args: status $rc, not $want: $got"
  grep -qF -- "$line" <<<"$got" || fail "tools/run $args: no '$line' in: $got"
done <<'EOF'
0|  -- CMD [ARG...]  run CMD on the node instead of a shell|--help
0|  --nodes N        several nodes joined by a network of their own (not yet built)|-h
2|tools/run: --nodes is not yet built|--nodes 2
2|usage: tools/run [--help] [--stage DIR] [-- CMD [ARG...]]|--bogus
2|usage: tools/run|--
2|usage: tools/run|--stage
EOF
