#!/usr/bin/env bash
# resmond_bench peer: the DIZ daemon between two nodes of a management domain (node 1 the
# management server, node 2 its managed node with testrm; the nodes as the cluster test
# resmond_dm.sh sets them up, the daemons at their default trace levels), beside the
# kernel's figures between the same two nodes:
#  1. round trips: on node 1, "resmond_bench peer" times an enumerate of TestClass from a
#     management-domain session, answered by node 2's daemon and testrm, which holds N
#     resources (one record of N 20-byte handles: 500 make 10,000 bytes, sent as three
#     peer fragments; 3 fit in one), beside "ping -s 20*N" to node 2 (the floor), the
#     sides alternating over the rounds, for each N of HANDLES;
#  2. the cut: zt-cut 2 after a random 0-5 s, then an enumerate of TestClass from node 1's
#     management session; the time from the cut to the probe's 0x40007 "2610-425 ... node
#     node2 ...", per trial, then min/median/max beside the bounds that reliable messaging's
#     timers set: a message's retries (PrmSet(2, 3, 0, 1): 3 sends 2 s apart) and the
#     heartbeat rounds that call the node down, with the time to node 2 shown down on node
#     1 (request 262). Node 2 joins again between the trials.
#
#   resmond_bench_peer.sh [--rounds N] [--queries Q] [--interval MS] [--handles N[,N...]]
#                         [--trials T] [--stage DIR] [--bench PATH]
#
# Defaults: 5 rounds of 200 enumerates and 200 pings a side, one every 10 ms; 500,3; 5
# trials (about a minute each); the stage build/default/stage (ctest -R zt_stage makes
# it) and resmond_bench of build/default. Outside a cluster it starts its own
# (testhost/zt-cluster --nodes 2, as root). The load average is printed with each part.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
top=$(cd "$here/../../.." && pwd -P)
rounds=5 queries=200 interval=10 handles=500,3 trials=5 stage=$top/build/default/stage
bench=$top/build/default/diz/mcdaemon/bench/resmond_bench
args=("$@")
usage() {
  echo "usage: resmond_bench_peer.sh [--rounds N] [--queries Q] [--interval MS] [--handles N,...] [--trials T]" >&2
  echo "                             [--stage DIR] [--bench PATH]" >&2
  exit 2
}
number() { case "$2" in '' | *[!0-9]*) echo "resmond_bench_peer: $1 takes a number" >&2; exit 2 ;; esac; }
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
  --rounds) number "$1" "$2"; rounds=$2 ;;
  --queries) number "$1" "$2"; queries=$2 ;;
  --interval) number "$1" "$2"; interval=$2 ;;
  --handles) case "$2" in '' | *[!0-9,]* | ,* | *, | *,,*) echo "resmond_bench_peer: --handles takes N[,N...]" >&2; exit 2 ;; esac
    handles=$2 ;;
  --trials) number "$1" "$2"; trials=$2 ;;
  --stage) stage=$(realpath -m "$2") ;;
  --bench) bench=$(realpath -m "$2") ;;
  *) usage ;;
  esac
  shift 2
done
[ "$rounds" -ge 5 ] || { echo "resmond_bench_peer: at least 5 rounds" >&2; exit 2; }
for n in ${handles//,/ }; do
  [ "$n" -ge 1 ] && [ "$n" -le 3000 ] || { echo "resmond_bench_peer: 1 to 3000 handles (ping's 65,507 bytes)" >&2; exit 2; }
done
if [ -z "${ZT_NODES:-}" ]; then
  exec "$top/testhost/zt-cluster" --stage "$stage" --nodes 2 -- "$here/${0##*/}" "${args[@]}"
fi
[ "$ZT_NODES" = "1 2" ] || { echo "resmond_bench_peer: a cluster of 2 nodes" >&2; exit 2; }
[ -x "$bench" ] || { echo "resmond_bench_peer: no $bench (--bench PATH)" >&2; exit 2; }

fail() { echo "FAIL: $*" >&2; exit 1; }
run=$top/tools/run
probe=/usr/lib/zt-test/mcprobe dizcdb=/usr/lib/zt-test/dizcdb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ip1=$ZT_NODE_ADDR_1 ip2=$ZT_NODE_ADDR_2
dm_resmond_args=""
# shellcheck source-path=SCRIPTDIR source=../tests/resmond_dm_nodes.sh
. "$top/diz/mcdaemon/tests/resmond_dm_nodes.sh"
load() { cut -d' ' -f1-3 /proc/loadavg; }

# For each count: node 2's testrm keeps that many resources (R1 to RN), then the rounds.
for n in ${handles//,/ }; do
  zt-node 2 sh -c "echo 'count $n' | socat -t 30 - UNIX-CONNECT:/run/testrm.ctl" | grep -qx ok ||
    fail "testrm on node 2 did not take count $n"
  echo "== round trips, $n handles (load average $(load))"
  zt-node 1 "$bench" peer --peer "$ip2" --rounds "$rounds" --queries "$queries" --interval "$interval" ||
    fail "resmond_bench peer on node 1"
  echo
done

[ "$trials" -gt 0 ] || exit 0
echo "== the cut: zt-cut 2, then an enumerate of TestClass from node 1's management session; seconds"
echo "   from the cut to its 0x40007 (2610-425 naming node2), and to node 2 shown down (O) in node 1's"
echo "   request 262 (polled every 0.2 s), $trials trials (load average $(load))"
# Waits until node 1 shows node 2 up and a command from node 1 is answered by node 2 again.
rejoin() {
  wait_state I
  for _ in $(seq 300); do
    zt-node 1 "$probe" start2 4 local -- enum-bp TestClass - end 2>&1 | grep -q '^record=errnum:0 ' && return 0
    sleep 0.2
  done
  fail "node 2 up again but not answering node 1"
}
# min/median/max of the numbers on standard input.
spread() {
  sort -n | awk '{ v[NR] = $1 }
    END { printf "min %.2f  median %.2f  max %.2f", v[1], NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[NR] }'
}
since() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
answers=() downs=() after=()
for t in $(seq "$trials"); do
  # A random phase against the 5-s heartbeat rounds.
  sleep "$((RANDOM % 5)).$((RANDOM % 10))"
  before=$(load)
  rm -f "$work/down"
  t0=$EPOCHREALTIME
  zt-cut 2
  # Node 2 shown down on node 1: its time, watched for two minutes at the most.
  (
    for _ in $(seq 600); do
      zt-node 1 /usr/sbin/kestiv/bin/svcreq262 -s ztdiz 2>/dev/null | grep -q "^ *O .* node2\$" &&
        { echo "$EPOCHREALTIME" >"$work/down"; exit 0; }
      sleep 0.2
    done
  ) &
  watcher=$!
  zt-node 1 timeout 120 "$probe" start2 4 local -- enum-bp TestClass - end >"$work/cut" 2>&1 || true
  t1=$EPOCHREALTIME
  grep -q '^record=errnum:262151 ' "$work/cut" &&
    grep -q '2610-425 Cannot execute the command on node node2. The node is not currently in the cluster.' "$work/cut" ||
    fail "trial $t: no 0x40007 naming node2: $(head -c 2000 "$work/cut")"
  wait "$watcher"
  [ -s "$work/down" ] || fail "trial $t: node 2 never shown down (O) on node 1"
  answers+=("$(since "$t0" "$t1")") downs+=("$(since "$t0" "$(cat "$work/down")")")
  after+=("$(since "$(cat "$work/down")" "$t1")")
  zt-cut -u 2
  back=""
  if [ "$t" -lt "$trials" ]; then
    u=$EPOCHREALTIME
    rejoin
    back="; node 2 answering again $(since "$u" "$EPOCHREALTIME") s after the rejoin"
  fi
  echo "   trial $t: 0x40007 at ${answers[-1]} s, node 2 down (O) at ${downs[-1]} s (load before $before$back)"
done
echo "   cut to 0x40007, s:              $(printf '%s\n' "${answers[@]}" | spread)"
echo "   cut to node 2 down (O), s:      $(printf '%s\n' "${downs[@]}" | spread)"
echo "   node 2 down to the 0x40007, s:  $(printf '%s\n' "${after[@]}" | spread)"
cat <<'EOF'
   the bound of PrmSet(2, 3, 0, 1): a message not acknowledged is sent 3 times, 2 s apart,
     and fails 2 s after the last, 6 s after its first send; while the library still holds
     node 2 up, node 1's daemon sends it again, so the retries alone never answer it
   node 2's death: heartbeat rounds every 5 s (PrmDRCNextHBTime), the node called down at
     the 9th round in a row without its answer (more than 8 missed); the first round after
     the cut still counts the answer to the round before it: 45 to 50 s after the cut, by
     the cut's phase in the round
   the answer: the command's message, in flight at the death, ends first: at its next due
     time (0-2 s) when it had made its 3 sends, else after a new handshake that the death
     starts there (3 SYNs 2 s apart: 6-8 s); 45 to 58 s after the cut
EOF
echo "load average at the end $(load)"
