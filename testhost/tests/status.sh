#!/usr/bin/env bash
# zt-status on a cluster of three as tools/run starts it (tpsv and grsv on every node):
# every node's daemons, group, nodes up and domain in one view; --watch shows it again
# every second until interrupted; a group of providers on nodes 1 and 3 on one line; after
# zt-cut 3 the others' view without node 3 (the time it took printed beside the detection
# bound, not asserted) and the group as each side sees it; the module counters in
# the long status count the heartbeats that flow; a daemon that is down
# is shown so. zt-status asks only what the status commands answer.
#   status.sh    under testhost/zt-cluster --nodes 3
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../.." && pwd -P)
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "usage: status.sh (under testhost/zt-cluster --nodes 3)" >&2; exit 2; }
  export TPSV_WITH_GRSV=1
  exec "$root/tools/run" --cluster "$0" "$@"
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$ZT_NODES" = "1 2 3" ] || fail "needs three nodes"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

zt-wait --timeout 100 >"$work/wait" || fail "no group and domain: $(tail -8 "$work/wait")"
grep -q "and one domain (1\.1, its name server node 1)" "$work/wait" || fail "zt-wait: $(tail -1 "$work/wait")"

# The whole view: each node's two daemons, then the groups.
zt-status >"$work/all"
for k in 1 2 3; do
  state=kCertain
  [ "$k" != 1 ] || state=kBecomeNS
  grep -qE "^node $k: tpsv active for [0-9]+\.[0-9] s: stable \(S\), group of 3 led by 10\.250\.0\.3, nodes up 1 2 3$" \
    "$work/all" || fail "node $k's topology line: $(cat "$work/all")"
  grep -qE "^node $k: grsv active for [0-9]+\.[0-9] s: domain 1\.1 established \($state\), name server node 1, nodes up 1 2 3$" \
    "$work/all" || fail "node $k's grsv line: $(cat "$work/all")"
done
[ "$(head -1 "$work/all")" = "zt-status: 3 nodes" ] && [ "$(tail -1 "$work/all")" = "groups: none" ] &&
  [ "$(wc -l <"$work/all")" = 8 ] || fail "the view: $(cat "$work/all")"

# The module's counters in the long status agree with the heartbeats that formed the
# group: packets sent and received (the module reports them a second after it counts
# its first; a few seconds are allowed on a busy machine).
counted() {
  zt-node "$1" svcls -l -s tpsv >"$work/long$1"
  grep -qE "^Packets sent    : [1-9][0-9]* " "$work/long$1" && grep -qE "^Packets received: [1-9][0-9]* " "$work/long$1"
}
for k in 1 2 3; do
  end=$((SECONDS + 60))
  until counted "$k"; do
    [ "$SECONDS" -lt "$end" ] || fail "node $k's long status counts no packets: $(grep Packets "$work/long$k")"
    sleep 0.5
  done
done

# --watch: a report a second, until a signal ends it with status 0 (TERM: a background
# job of a script has SIGINT ignored).
zt-status --watch >"$work/watch" 2>&1 &
watch=$!
for _ in $(seq 1 60); do
  [ "$(grep -c '^zt-status: 3 nodes$' "$work/watch")" -ge 3 ] && break
  sleep 0.5
done
kill -TERM "$watch"
rc=0
wait "$watch" || rc=$?
[ "$rc" = 0 ] || fail "zt-status --watch ended with $rc after SIGTERM: $(tail -3 "$work/watch")"
[ "$(grep -c '^zt-status: 3 nodes$' "$work/watch")" -ge 3 ] || fail "--watch: $(cat "$work/watch")"
# Off a terminal each report ends with an empty line, none mixed into another.
[ "$(grep -c '^$' "$work/watch")" -ge 2 ] || fail "--watch: reports not apart: $(cat "$work/watch")"

# A group with a provider on node 1 and one on node 3: one line, its providers counted.
C="/usr/lib/zt-test/gsd_client join g1 --phases 1 --batch 1 --level 3"
zt-node 1 $C --instance 1 >"$work/gc1" 2>&1 &
zt-node 3 $C --instance 3 >"$work/gc3" 2>&1 &
shown() { # LINE...: zt-status shows each line
  zt-status >"$work/groups"
  local line
  for line in "$@"; do grep -qxF "$line" "$work/groups" || return 1; done
}
end=$((SECONDS + 60))
until shown "group g1: leader node 1, 2 providers (1 on node 1, 1 on node 3)" ||
      shown "group g1: leader node 3, 2 providers (1 on node 1, 1 on node 3)"; do
  [ "$SECONDS" -lt "$end" ] || fail "the group of two: $(cat "$work/groups")"
  sleep 0.5
done

# Node 3 cut off: nodes 1 and 2 show it down, topology and domain alike.
seen() {
  zt-status >"$work/cut"
  for k in 1 2; do
    grep -qE "^node $k: tpsv active .*: stable \(S\), group of 2 led by 10\.250\.0\.2, nodes up 1 2$" "$work/cut" &&
      grep -qE "^node $k: grsv active .*: domain 1\.1 established \(k[A-Za-z]*\), name server node 1, nodes up 1 2$" \
        "$work/cut" || return 1
  done
}
start=$(date +%s.%N)
zt-cut 3
end=$((SECONDS + 90))
until seen; do
  [ "$SECONDS" -lt "$end" ] || fail "node 3 not shown down: $(cat "$work/cut")"
  sleep 0.2
done
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "status: nodes 1 and 2 show node 3 down ${took} s after the cut (the detection bound: 11 s)"
# Each side of the cut leads the group alone: a line for each view, with who holds it.
end=$((SECONDS + 60))
until shown "group g1 as node 1 sees it: leader node 1, 1 provider (1 on node 1)" \
            "group g1 as node 3 sees it: leader node 3, 1 provider (1 on node 3)"; do
  [ "$SECONDS" -lt "$end" ] || fail "the group on both sides of the cut: $(cat "$work/groups")"
  sleep 0.5
done

# zt-wait for all three while node 3 is cut off: it gives up with status 1, saying what
# it waited for and each node's topology and grsv state as last seen.
rc=0
zt-wait --grsv --timeout 3 >"$work/wait3" 2>&1 || rc=$?
[ "$rc" = 1 ] || fail "zt-wait with node 3 cut off: status $rc: $(cat "$work/wait3")"
grep -qE "^zt-wait: no stable group of 3 nodes and domain after [0-9.]+ s; the nodes:$" "$work/wait3" ||
  fail "zt-wait's time-out: $(cat "$work/wait3")"
for k in 1 2; do
  grep -qx "zt-wait:   node $k: stable (S), group of 2 led by 10.250.0.2, 2 of 3 nodes up" "$work/wait3" &&
    grep -qx "zt-wait:   node $k: grsv: domain 1.1 established (k[A-Za-z]*), 2 of 3 nodes up" "$work/wait3" ||
    fail "zt-wait's time-out, node $k: $(cat "$work/wait3")"
done
grep -q "^zt-wait:   node 3: grsv" "$work/wait3" || fail "zt-wait's time-out, node 3's grsv: $(cat "$work/wait3")"

# A daemon that is down: said so, the rest of the view as before.
zt-node 1 svcdown -s grsv >/dev/null
end=$((SECONDS + 60))
until zt-status >"$work/down" && grep -qx "node 1: grsv inoperative: does not answer" "$work/down"; do
  [ "$SECONDS" -lt "$end" ] || fail "node 1's stopped grsv: $(cat "$work/down")"
  sleep 0.5
done
grep -q "^node 1: tpsv active " "$work/down" || fail "node 1's tpsv with grsv stopped: $(cat "$work/down")"
echo "status: ok"
