#!/usr/bin/env bash
# A cut node's death while another node's daemon simulates its own death, on 4 nodes
# (H = 1 s, F = 4): each trial cuts node 1 off the switch (zt-cut 1) while node 2 starts
# a simulated death (start: d seconds after the cut, d random in -3..6) or ends one
# (end: node 2 dead since 20 s before, back d seconds after the cut, d in -2..10), and
# reads when nodes 3 and 4 hear HB_NODE_DEATH of node 1. Node 2's change starts a
# prepare-to-commit at the leader (node 4): its going at once (its daemon reports its
# own adapter dead), its return after its join and the join batch. A prepare-to-commit
# stops every member's watch of its neighbour's heartbeats until the commit, and leaves
# out a member that does not answer only after F - 1 sends 2H apart; node reachability
# follows H later. So node 1 is heard dead by the watch (Bn = 2HF + 3H = 11 s after the
# cut) or, when such a round began at P first, at P + 2H(F - 1) + H. A trial passes when
# its death is within Bn + 1 s, or the leader's log shows "PTC ACK time has expired" one
# round 2H(F - 1) after its "Sending PTC" (log times whole seconds, 1 s either way) and
# the death within H + 1 s of that expiry.
#   simdeath_cut.sh start|end|none [TRIALS]   (default 10; a trial about 25 to 60 s)
#     on the switch of testhost/zt-cluster --nodes 4, or tools/run --nodes 4
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster "$0" "$@"
. "$here/tpsv_cluster_lib.sh"

mode=${1:-start} trials=${2:-10}
H=1 F=4
case $mode in start | end | none) ;; *) fail "usage: simdeath_cut.sh start|end|none [TRIALS]" ;; esac
[ "$(echo "$ZT_NODES" | wc -w)" = 4 ] || fail "simdeath_cut.sh needs 4 nodes"
work=$(mktemp -d)
trap 'exec 7>&- 2>/dev/null || true; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

end_startup_deaths
wait_group 4 120 || { show_nodes; fail "no stable group of 4 within 120 s"; }
for k in 3 4; do zt-node "$k" "$CLIENT" subscribe --nodes >"$work/n$k.nodes" 2>&1 & done
for k in 3 4; do subscribed "$work/n$k.nodes" HB_CONFIGURATION_UPDATE; done
# Node 2's asker keeps its connection, so that its requests alone start and end deaths
# (an important client's leaving would start one more).
mkfifo "$work/requests"
zt-node 2 "$CLIENT" session <"$work/requests" >"$work/session.out" 2>&1 &
exec 7>"$work/requests"
ask() { echo "HB_SIMULATE_DEATH $1" >&7; } # 00000000: the whole period; ffffffff: end it
now() { date +%s.%N; }

failed=0 late=0
for trial in $(seq 1 "$trials"); do
  case $mode in
    start) d=$(python3 -c "import random; print(round(random.uniform(-3, 6), 2))") ;;
    end) d=$(python3 -c "import random; print(round(random.uniform(-2, 10), 2))") ;;
    none) d=0 ;;
  esac
  neg=$(python3 -c "print(int($d < 0))")
  case $mode in
    start)
      if [ "$neg" = 1 ]; then
        ask 00000000; tc=$(now); sleep "${d#-}"; t0=$(now); zt-cut 1
      else
        t0=$(now); zt-cut 1; sleep "$d"; tc=$(now); ask 00000000
      fi ;;
    end)
      ask 00000000
      if [ "$neg" = 1 ]; then
        sleep "$(python3 -c "print(20 + $d)")"; ask ffffffff; tc=$(now); sleep "${d#-}"; t0=$(now); zt-cut 1
      else
        sleep 20; t0=$(now); zt-cut 1; sleep "$d"; ask ffffffff; tc=$(now)
      fi ;;
    none) t0=$(now); zt-cut 1; tc=$t0 ;;
  esac
  heard() {
    n3=$(first_after "$work/n3.nodes" "$t0" HB_NODE_DEATH "nodes=1")
    n4=$(first_after "$work/n4.nodes" "$t0" HB_NODE_DEATH "nodes=1")
    [ -n "$n3" ] && [ -n "$n4" ]
  }
  wait_for 40 heard || true
  zt-node 4 sh -c 'cat /var/ha/log/tpsv.[0-9]*.[0-9]* 2>/dev/null' >"$work/leader.log"
  verdict=$(python3 - "$t0" "$tc" "${n3:-0}" "${n4:-0}" "$H" "$F" "$work/leader.log" <<'PY'
import datetime, re, sys
t0, tc, n3, n4, H, F = map(float, sys.argv[1:7])
deaths = [n for n in (n3, n4) if n]
if len(deaths) < 2:
    print("FAIL node 1's death not heard by nodes 3 and 4 within 40 s"); sys.exit()
last = max(deaths) - t0
bn = 2 * H * F + 3 * H
rnd = 2 * H * (F - 1)
# The leader's rounds: each "Sending PTC" and "PTC ACK time has expired" in whole seconds.
day = datetime.datetime.fromtimestamp(t0, datetime.timezone.utc)
stamps = {"ptc": [], "exp": []}
for m in re.finditer(r"(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d): (?:\w+ )?tpsvd\[\d+\]: "
                     r"(Sending PTC to new membership|2523-098 PTC ACK time has expired)",
                     open(sys.argv[7], errors="replace").read()):
    mo, dd, h, mi, s = map(int, m.group(1, 2, 3, 4, 5))
    t = datetime.datetime(day.year, mo, dd, h, mi, s, tzinfo=datetime.timezone.utc).timestamp() - t0
    if -25 <= t <= last + 1:
        stamps["ptc" if m.group(6).startswith("Sending") else "exp"].append(t)
explained = [(p, e) for e in stamps["exp"] for p in stamps["ptc"]
             if abs(e - p - rnd) <= 1 and e + 1 + H + 1 >= last >= e + H - 1]
text = f"node 2's change {tc - t0:+.2f} s, node 1 heard dead {n3 - t0:.2f} / {n4 - t0:.2f} s"
if last <= bn + 1:
    print(f"pass {text} (within {bn + 1:.0f} s)")
elif explained:
    p, e = explained[-1]
    print(f"late {text}: the leader's round from {p:+.0f} s expired at {e:+.0f} s "
          f"(2H(F-1) = {rnd:.0f} s, node reachability H after): {p + rnd + H:.0f} s as the rounds make it")
else:
    print(f"FAIL {text}: after {bn + 1:.0f} s and no round of the leader explains it "
          f"(rounds {stamps['ptc']}, expiries {stamps['exp']})")
PY
)
  echo "trial $trial ($mode, d $d): $verdict"
  case $verdict in late*) late=$((late + 1)) ;; pass*) ;; *) failed=1 ;; esac
  zt-cut -u 1
  ask ffffffff
  wait_for 90 wait_group 4 2 || { show_nodes; fail "trial $trial: no group of 4 again within 90 s"; }
  sleep 3
done
echo "simdeath_cut: $trials trials ($mode), $late after the bound as the rounds make it, $([ "$failed" = 0 ] && echo none || echo some) unexplained"
exit "$failed"
