#!/usr/bin/env bash
# The heartbeating thread, the fixed priorities and the pinning of a running daemon, on a
# cluster of 2 nodes:
#  - on the switch, node 1's HEART_BEATs come from port 4890 (its module) and, every 2 s,
#    from an ephemeral port (the daemon's heartbeating thread);
#  - node 2 restarted once, with "TS_FixedPriority=30", "*!TS_PinText", "*!TS_PinStack"
#    (with "*!TS_PinData" as well every later mapping is locked too, hundreds of MB on a
#    shared machine) and HB_DEBUG_BLOCKED_DAEMON=YES: every thread runs SCHED_RR, one at
#    37 (the heartbeating thread), one at 25 (the log thread), the others at 30; VmLck is
#    above 0 and every r-xp segment of a shared library is locked ("lo" in its smaps
#    VmFlags); its start-up death is asked to end 2 s before it starts, and ends;
#  - then its main thread alone stopped by gdb (non-stop mode): the heartbeating thread
#    aborts the daemon (SIGABRT), the controller logs the subsystem's end and starts it
#    again (tpsv respawns).
# SCHED_RR and locking past RLIMIT_MEMLOCK need root outside a user namespace: without
# it the priority and pinning part is skipped, with a message. Where the build's tests
# assert no time (ZT_TIME_BOUNDS=off: the sanitizers') the heartbeats' gaps are reported,
# not judged: both sources must still beat, the thread from one port.
#   threads.sh        on the switch of testhost/zt-cluster, or from tools/run --nodes 2
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster "$0" "$@"
. "$here/tpsv_cluster_lib.sh"

PACKETS="/usr/bin/python3 $here/tpsv_packets.py"
LIST=/var/ha/run/tpsv/machines.lst
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

[ "$(echo "$ZT_NODES" | wc -w)" = 2 ] || fail "threads.sh needs 2 nodes"
end_startup_deaths
wait_group 2 90 || { show_nodes; fail "no stable group of 2 within 90 s"; }

# Node 1's heartbeats, by source port.
timeout 9 tcpdump -i zt-n1 -n -U -w "$work/n1.pcap" 'udp dst port 4890 and src host 10.250.0.1' \
  2>/dev/null || true
$PACKETS beats "$work/n1.pcap" 10.250.0.1 >"$work/beats"
python3 - "$work/beats" "$(time_bounds && echo on || echo off)" <<'EOF' || fail "heartbeats of node 1"
import statistics, sys
beats = [line.split() for line in open(sys.argv[1])]
thread = [float(t) for t, port, _ in beats if int(port) != 4890]
module = [t for t, port, _ in beats if int(port) == 4890]
gaps = [b - a for a, b in zip(thread, thread[1:])]
print(f"node 1 in 9 s: {len(module)} heartbeats from port 4890, {len(thread)} from an ephemeral port, gaps {gaps}")
assert len({port for _, port, _ in beats if int(port) != 4890}) == 1, beats
if sys.argv[2] == "on":
    assert module and len(thread) >= 3, beats
    # Every 2 s, with room for a loaded machine.
    assert all(1.5 <= g <= 4.0 for g in gaps) and 1.8 <= statistics.median(gaps) <= 2.5, gaps
else:
    assert module and thread, beats
    print("threads: 3 beats of the thread at least, 1.5 to 4 s apart, 1.8 to 2.5 s in the median:"
          " not asserted (ZT_TIME_BOUNDS=off)")
EOF

# Node 2 restarted once: the blocked-main-thread switch on, and where SCHED_RR is
# allowed, the fixed priority and the pinning of text and stacks.
rr=0
zt-node 2 chrt -r 1 true 2>/dev/null && rr=1
zt-node 2 svcdown -s tpsv >/dev/null
end=$((SECONDS + 30))
while zt-node 2 pidof tpsvd >/dev/null; do
  [ "$SECONDS" -lt "$end" ] || fail "node 2's daemon did not stop"
  sleep 0.2
done
[ "$rr" = 0 ] ||
  zt-node 2 sed -i '/^Network Name/i TS_FixedPriority=30\n*!TS_PinText\n*!TS_PinStack' "$LIST"
# The controller's log entries go to the node's /dev/log: read here.
zt-node 2 sh -c 'rm -f /dev/log; exec /usr/bin/python3 -c "
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(\"/dev/log\")
while True:
    sys.stdout.write(s.recv(65536).decode(\"utf-8\", \"replace\") + \"\n\")
    sys.stdout.flush()
"' >"$work/syslog" &
deaths=$(log_count 2 "Finished simulating death")
# Its start-up death (47 s of silence) is not this test's subject. The ending is asked
# for before the daemon listens (its start comes 2 s later), while the log already holds
# the start of a death the ended daemon began as it closed its important client: the
# asking must wait for the new daemon, not take that line for its start.
(sleep 2; zt-node 2 svcup -s tpsv -e HB_DEBUG_BLOCKED_DAEMON=YES >/dev/null) &
up=$!
end_startup_deaths 2 "$deaths"
wait "$up" || fail "node 2's daemon was not started again"
# The main loop serves the controller once the heartbeating thread runs.
end=$((SECONDS + 60))
# grep reads to the end: leaving early could fail the pipeline (pipefail) by SIGPIPE
until zt-node 2 svcls -l -s tpsv 2>/dev/null | grep '^heartbeat_ring \[ 0\]' >/dev/null; do
  [ "$SECONDS" -lt "$end" ] || { show_nodes; fail "node 2's daemon did not start again"; }
  sleep 0.2
done
pid=$(zt-node 2 pidof tpsvd)

if [ "$rr" = 1 ]; then
  end=$((SECONDS + 30))
  until zt-node 2 sh -c "for t in /proc/$pid/task/*; do chrt -p \${t##*/}; done" >"$work/chrt" 2>/dev/null &&
        grep -q "priority: 37" "$work/chrt" && grep -q "priority: 25" "$work/chrt"; do
    [ "$SECONDS" -lt "$end" ] || { cat "$work/chrt" >&2; fail "node 2: no thread at 37 and 25"; }
    sleep 0.2
  done
  python3 - "$work/chrt" <<'EOF' || fail "node 2: priorities"
import re, sys
text = open(sys.argv[1]).read()
policies = re.findall(r"scheduling policy: (\S+)", text)
prios = sorted(int(p) for p in re.findall(r"scheduling priority: (\d+)", text))
print(f"threads: node 2's threads run {sorted(set(policies))} at {prios}")
assert set(policies) == {"SCHED_RR"} and len(policies) == len(prios) >= 3, text
assert prios.count(37) == 1 and prios.count(25) == 1 and set(prios) == {25, 30, 37}, prios
EOF
  zt-node 2 cat "/proc/$pid/status" "/proc/$pid/smaps" >"$work/mem"
  python3 - "$work/mem" <<'EOF' || fail "node 2: pinning"
import re, sys
text = open(sys.argv[1]).read()
locked = int(re.search(r"^VmLck:\s+(\d+) kB", text, re.M).group(1))
mapping = re.compile(r"^[0-9a-f]+-[0-9a-f]+ (\S{4}) \S+ \S+ \d+\s*(.*)$")
libraries, unlocked, current = 0, [], None
for line in text.splitlines():
    m = mapping.match(line)
    if m:
        current = (m.group(1), m.group(2))
    elif line.startswith("VmFlags:") and current and current[0] == "r-xp" and ".so" in current[1]:
        libraries += 1
        if "lo" not in line.split()[1:]:
            unlocked.append(current[1])
print(f"threads: node 2 VmLck {locked} kB, {libraries} r-xp library segments, unlocked: {unlocked}")
if "/libasan.so" in text:
    # The sanitizer's mlock and mlockall do nothing: it could not lock its own shadow.
    print("threads: SKIP the locked memory: the daemon runs under AddressSanitizer")
else:
    assert locked > 0 and libraries > 0 and not unlocked
EOF
else
  echo "threads: SKIP priorities and pinning: SCHED_RR is not allowed here (a user namespace?)"
fi

# The main thread stopped: the daemon ends in about 5 s.
# gdb reads its commands from a pipe that stays open, so that it keeps serving the
# process's events after the last one; the abort is passed on to the process.
{
  printf '%s\n' 'set pagination off' 'set confirm off' 'set non-stop on' 'handle SIGABRT nostop print pass' \
    "attach $pid &" 'thread 1' 'interrupt'
  sleep 60
  printf 'quit\n'
} | zt-node 2 gdb -q -nx >"$work/gdb" 2>&1 &
end=$((SECONDS + 60))
while zt-node 2 kill -0 "$pid" 2>/dev/null; do
  [ "$SECONDS" -lt "$end" ] || { cat "$work/gdb" >&2; fail "node 2's daemon did not end with its main thread stopped"; }
  sleep 0.2
done
grep -qE '^Thread 1 .*stopped\.' "$work/gdb" || { cat "$work/gdb" >&2; fail "gdb did not stop the main thread"; }
grep -qE '^Thread [0-9]+ .*received signal SIGABRT' "$work/gdb" ||
  { cat "$work/gdb" >&2; fail "node 2's daemon ended without an abort"; }
# The controller's entry: the subsystem ended abnormally and is started again (tpsv is
# defined to respawn).
end=$((SECONDS + 30))
until grep -q "svc_error=-9035.*The tpsv Subsystem ended abnormally" "$work/syslog"; do
  [ "$SECONDS" -lt "$end" ] || { cat "$work/syslog" >&2; fail "no log entry of the daemon's end"; }
  sleep 0.2
done
again() { local p; p=$(zt-node 2 pidof tpsvd) && [ "$p" != "$pid" ]; }
wait_for 30 again || fail "the controller did not start node 2's daemon again"
echo "threads: heartbeats every 2 s from the thread, priorities and pinning, the blocked main thread's abort and restart"
