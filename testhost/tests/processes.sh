#!/usr/bin/env bash
# The harness's PID namespace: the command sees only its own processes, its exit status
# comes back, orphans are reaped, signals sent to the harness reach the command, and
# nothing it started outlives it, not even when the harness is killed outright.
set -euo pipefail
harness=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A sleep that no other process on the host has on its command line.
tag="1000.$$$RANDOM"
left() { pgrep -f "sleep $tag" >/dev/null; }
gone_soon() { for _ in $(seq 3000); do left || return 0; sleep 0.02; done; return 1; }

# Exit statuses as a shell reports them.
while IFS='|' read -r want cmd; do
  rc=0
  "$harness" -- bash -c "$cmd" 2>/dev/null || rc=$?
  [ "$rc" = "$want" ] || fail "'$cmd' ended $rc in the harness, not $want"
done <<'EOF'
0|true
7|exit 7
137|kill -9 $$
143|kill -TERM $$
127|exec /zt-no-such-program
EOF

# Only the namespace's processes are visible, with the init as PID 1; daemons and
# orphans are reaped while the command runs and killed when it ends.
"$harness" -- bash -euc '
  tag=$1
  fail() { echo "inside: $*" >&2; exit 1; }
  [ "$(cat /proc/1/comm)" != systemd ] && grep -q zt-init /proc/1/cmdline || fail "PID 1 is not the init"
  ! grep -qs "process""es.sh" /proc/[0-9]*/cmdline || fail "processes of the host are visible"
  setsid sleep "$tag" </dev/null >/dev/null 2>&1 &
  ( (sleep 0.05; exit 3) & )
  sleep 0.5
  [ -z "$(ps -eo stat= | grep Z)" ] || { ps -eo pid,ppid,stat,args >&2; fail "an orphan was not reaped"; }
' _ "$tag" || fail "inside the harness"
gone_soon || fail "a daemon outlived the harnessed command"

# Signals sent to the harness reach the command, which decides what they do. (A script
# starts "&" jobs with SIGINT ignored, and ignored it stays: it is set back here.)
for sig in TERM INT HUP USR1; do
  # The "ready" of the round before must not be taken for this one's: the shell empties
  # the file only once the job has started.
  rm -f "$tmp/out"
  env --default-signal=INT "$harness" -- bash -c "trap 'exit 42' $sig; echo ready; while :; do sleep 0.05; done" >"$tmp/out" &
  pid=$!
  for _ in $(seq 3000); do grep -qs ready "$tmp/out" && break; sleep 0.02; done
  kill -s "$sig" "$pid"
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" = 42 ] || fail "SIG$sig to the harness: the command ended $rc, not by its trap"
done

# Killed outright (as by a test's time-out), the harness takes everything with it.
rm -f "$tmp/out"
"$harness" -- bash -c "sleep $tag & echo ready; wait" >"$tmp/out" &
pid=$!
for _ in $(seq 3000); do grep -qs ready "$tmp/out" && break; sleep 0.02; done
left || fail "no daemon started"
kill -9 "$pid"
{ wait "$pid"; } 2>/dev/null || true
gone_soon || fail "processes outlived a killed harness"

# The system-log listener of the tests works as the command's own child does.
"$harness" -- python3 -c '
import socket, subprocess, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM); s.bind("/dev/log"); s.settimeout(60)
subprocess.run(["logger", "-t", "zt-probe", "hello from a child"], check=True)
sys.exit(0 if b"zt-probe" in s.recv(4096) else 1)' || fail "/dev/log"
echo "processes ok"
