#!/usr/bin/env bash
# The sample programs on three nodes, each running the installed grsvd as tools/run
# starts it (TPSV_WITH_GRSV=1), the clients on the daemon's own socket:
#  provider   grpstatedemo -p 1 on node 1 and -p 2 -t 1 -P 50 on node 2 (the default
#             notify script, its log named by GR_SV_NOTIFY_LOG; -d 2 only prints every
#             approved change) run for PROVIDER_SECONDS (30): both print "Joining, state
#             is", every "old state A, new state B" has B = A + 1 and the next A = B, no
#             "ERROR: bad state!", neither notify log holds ERROR, and node 1's gsgroups
#             lists SampleGroup01 with two providers
#  exerciser  (samples_exerciser.py) grpexercise1 on node 1 and grpexercise2 on node 3:
#             the first joins theSourceGroup alone, votes the second's join in, both
#             approved; the first's subscription (index 0, control 14) is accepted and
#             shows the second's leave ("LeavingProviders["); last, svcdown of node 2's
#             grsv: its grpstatedemo prints "Bad news, bad return code from dispatch["
#             and sets up again ("Bad news - gr_sv_init() returned rc:"), node 1's
#             provider hears of the failure (its notify log names it)
#  guide      while the providers race: the guide's example provider, built on node 1
#             with the guide's pkg-config line, one copy on each node: every copy sees
#             the joins (whats_changed 0x4020) and the state change that instance 1
#             proposes once the third has joined (0x84), prints the new state and ends
#             with 0; and when node 2's grsv is stopped below, its grpstatedemo's set-up
#             says why it cannot connect, naming the socket
#  --full     then svcup of node 2's grsv: its grpstatedemo joins again and takes the
#             group's state from node 1's, the states still climbing by one
# Order and counts only: no time bound is asserted.
#   samples_cluster.sh [--full]   under testhost/zt-cluster --nodes 3 (ctest
#                                 samples_cluster); --full also from a shell
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../../.." && pwd -P)
export PYTHONDONTWRITEBYTECODE=1
mode=${1:-ctest}
case $mode in
  ctest | --full) ;;
  *) echo "usage: samples_cluster.sh [--full]" >&2; exit 2 ;;
esac
if [ -z "${TPSV_CLUSTER_UP:-}" ] && [ ! -d /var/zt-shared ] && [ "$mode" = --full ]; then
  # From a shell: a cluster of its own on the default build's stage.
  stage=$root/build/default/stage
  cmake -DSTAGE="$stage" -DBUILD="$root/build/default" -P "$root/cmake/stage.cmake" >/dev/null
  exec "$root/testhost/zt-cluster" --stage "$stage" --nodes 3 -- "$0" "$@"
fi
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "usage: samples_cluster.sh [--full] (under testhost/zt-cluster --nodes 3; --full also from a shell)" >&2; exit 2; }
  export TPSV_WITH_GRSV=1 SVC_TRACE_FILE=/var/ha/log/svc.trace
  exec "$root/tools/run" --cluster "$0" "$@"
fi
. "$root/qts/pam/tests/tpsv_cluster_lib.sh"
. "$root/qgs/qgsd/tests/grsv_cluster_lib.sh"
[ "$ZT_NODES" = "1 2 3" ] || fail "needs three nodes"

PROVIDER_SECONDS=${PROVIDER_SECONDS:-30}
work=$(mktemp -d)
# A failure shows the end of each program's output and of the daemons' logs.
trap 'rc=$?; set +e; stop_demos; [ "$rc" -eq 0 ] || { for f in "$work"/*; do echo "--- $f"; tail -30 "$f"; done
  for k in 1 2 3; do echo "--- grsv $k"; grsv_log "$k" | tail -30; done; } >&2; rm -rf "$work"' EXIT

has() { grep -qF -- "$2" "$1"; }
count() { grep -cF -- "$2" "$1" || true; }
at_least() { [ "$(count "$1" "$2")" -ge "$3" ]; }

# demo K ARGS...: grpstatedemo ARGS on node K, its output in $work/sdK, its notify log
# /tmp/notify.log on the node, its pid there in /tmp/sd.pid.
declare -A DEMOS=()
demo() {
  local k=$1
  shift
  zt-node "$k" env GR_SV_NOTIFY_LOG=/tmp/notify.log sh -c 'echo $$ >/tmp/sd.pid && exec grpstatedemo "$@"' sd "$@" \
    >"$work/sd$k" 2>&1 </dev/null &
  DEMOS[$k]=$!
}
stop_demos() {
  local k
  for k in "${!DEMOS[@]}"; do zt-node "$k" sh -c 'kill $(cat /tmp/sd.pid) 2>/dev/null; true'; done
  DEMOS=()
}
notify_log() { zt-node "$1" sh -c 'cat /tmp/notify.log 2>/dev/null' || true; }
# climbs FILE [FROM]: every approved change in FILE after line FROM goes up by one from
# the one before; the number of changes on standard output.
climbs() {
  tail -n +"$((${2:-0} + 1))" "$1" | sed -n 's/^old state \(-\?[0-9]*\), new state \(-\?[0-9]*\);.*/\1 \2/p' |
    awk 'NR > 1 && $1 != last { print "state " $1 " follows " last > "/dev/stderr"; bad = 1 }
         $2 != $1 + 1 { print "state " $2 " after " $1 > "/dev/stderr"; bad = 1 }
         { last = $2; n++ } END { print n + 0; exit bad }'
}
# providers K NAME: the providers that node K's gsgroups lists for the group, "(I/N)..."
# (the listing: "Group slot # [n] Group name [NAME] ...", then its "Providers[...]").
providers() {
  zt-node "$1" gsgroups -s grsv | awk -v g="Group name [$2] " '
    index($0, "Group slot # [") == 1 { on = index($0, g) > 0 }
    on && match($0, /Providers\[[^]]*\]/) && index($0, "Local ") == 0 {
      print substr($0, RSTART + 10, RLENGTH - 11); exit }'
}

# nameserv K: node K's name server display; in_domain K: established, certain (or the
# name server), all three nodes up.
nameserv() { zt-node "$1" gsnameserv -s grsv 2>/dev/null || true; }
in_domain() {
  local s
  s=$(nameserv "$1")
  grep -qF "NS established" <<<"$s" && grep -qE "^NS state=k(Certain|BecomeNS)," <<<"$s" &&
    grep -qx "Number of UP nodes: 3" <<<"$s"
}
serving() { grsv_has "$1" "Now begin to accept the client connections."; }

# --- the domain of the three nodes, each daemon serving its clients
end_startup_deaths
wait_group 3 60 || fail "no stable group of the three nodes"
for k in 1 2 3; do
  wait_for 60 in_domain "$k" || fail "node $k is not in the domain: $(nameserv "$k" | head -5)"
  wait_for 30 serving "$k" || fail "node $k's grsvd opened no client socket"
done
echo "domain: nodes 1 to 3, each grsvd serving its clients (t=$SECONDS s)" >&2

# --- provider
demo 1 -p 1 -d 2
wait_for 30 has "$work/sd1" "Joining, state is" || fail "provider: node 1's grpstatedemo did not join"
demo 2 -p 2 -t 1 -P 50 -d 2
wait_for 30 has "$work/sd2" "Joining, state is" || fail "provider: node 2's grpstatedemo did not join"
started=$SECONDS
two_providers() { [ "$(grep -o '([0-9]*/[0-9]*)' <<<"$(providers 1 SampleGroup01)" | wc -l)" = 2 ]; }
wait_for 60 two_providers || fail "provider: node 1's gsgroups: $(zt-node 1 gsgroups -s grsv)"

# --- guide (while the providers race): built where the nodes see it, run on each node.
guide=/var/zt-shared/guide_provider
# SAMPLES_CC_FLAGS: what every program of the build needs (the sanitizers').
zt-node 1 sh -c 'cc $2 "$0" $(pkg-config --cflags --libs gr_sv_r) -o "$1"' "$root/qgs/samples/guide/guide_provider.c" \
  "$guide" "${SAMPLES_CC_FLAGS:-}" >"$work/guide.build" 2>&1 ||
  fail "guide: the example does not build on node 1: $(cat "$work/guide.build")"
guides=()
for k in 1 2 3; do
  zt-node "$k" timeout 60 "$guide" GuideGroup "$k" 3 >"$work/guide$k" 2>&1 </dev/null &
  guides+=($!)
done
for k in 1 2 3; do
  wait "${guides[$((k - 1))]}" || fail "guide: node $k's copy ended with $?"
  has "$work/guide$k" "approved JOIN, whats_changed 0x4020, group of " &&
    grep -A1 -xF "approved STATE_CHANGE, whats_changed 0x84, group of 3" "$work/guide$k" |
      grep -qxF 'the state is now "hello"' || fail "guide: node $k's copy printed: $(cat "$work/guide$k")"
done
has "$work/guide1" 'proposing the state "hello": rc 0' || fail "guide: node 1's copy did not propose"
echo "guide: the example built on node 1 with pkg-config; its three copies joined, saw the state change and quit" \
  "(t=$SECONDS s)" >&2

# Node 1's copy proposes every 10 s, node 2's every second: both see the other's changes.
left=$((PROVIDER_SECONDS - (SECONDS - started)))
[ "$left" -le 0 ] || sleep "$left"
for k in 1 2; do
  ! has "$work/sd$k" "ERROR: bad state!" || fail "provider: node $k's grpstatedemo saw a bad state"
  n=$(climbs "$work/sd$k") || fail "provider: node $k's states did not climb by one"
  # A provider proposing every second saw more than a few changes (no rate is asserted).
  [ "$n" -ge 3 ] || fail "provider: node $k's grpstatedemo saw $n state changes"
  ! grep -qw ERROR <<<"$(notify_log "$k")" || fail "provider: node $k's notify log: $(notify_log "$k")"
done
echo "provider: SampleGroup01 of two, $(climbs "$work/sd2") approved changes at node 2 in ${PROVIDER_SECONDS} s," \
  "each one up, no ERROR (t=$SECONDS s, $((SECONDS - started)) s since both joined)" >&2

# --- exerciser
# A failed exerciser still lets the last step run; the run fails at its end.
exerciser=0
python3 "$here/samples_exerciser.py" /usr/sbin/kestiv/bin/grpexercise 1 3 "$work" || exerciser=$?
[ "$exerciser" = 0 ] && echo "exerciser: grpexercise1 and grpexercise2 joined, voted, subscribed and left (t=$SECONDS s)" >&2

# Last: node 2's daemon goes; its provider's dispatch fails, it quits and sets up again
# (refused while the daemon is down); node 1's provider hears of a failure.
before=$(wc -l <"$work/sd1")
zt-node 2 svcdown -s grsv >/dev/null
wait_for 30 has "$work/sd2" "Bad news, bad return code from dispatch[" ||
  fail "svcdown: node 2's grpstatedemo saw no failed dispatch"
wait_for 30 has "$work/sd2" "Bad news - gr_sv_init() returned rc:" || fail "svcdown: node 2's grpstatedemo did not set up again"
grep -qE "^grpstatedemo: gr_sv_setup: cannot connect to the group services daemon's socket /var/ha/soc/grsvdsocket: \
(Connection refused; nothing listens there|No such file or directory; the group services daemon does not run)" "$work/sd2" ||
  fail "svcdown: node 2's grpstatedemo did not say why its set-up failed: $(grep -F gr_sv_setup "$work/sd2")"
lost() { grep -qF "We have lost one or more providers due to failure." <<<"$(notify_log 1)"; }
wait_for 30 lost || fail "svcdown: node 1's notify log: $(notify_log 1)"
echo "svcdown: node 2's grpstatedemo lost its daemon and sets up again; node 1's heard of the failure (t=$SECONDS s)" >&2

if [ "$mode" = --full ]; then
  # Node 2's daemon back: its provider rejoins and carries on from the group's state.
  start_grsv 2
  wait_for 90 at_least "$work/sd2" "Joining, state is" 2 || fail "rejoin: node 2's grpstatedemo did not join again"
  since=$(grep -nF "Joining, state is" "$work/sd2" | tail -1 | cut -d: -f1)
  sleep 10
  n=$(climbs "$work/sd2" "$since") || fail "rejoin: node 2's states did not climb by one"
  [ "$n" -ge 3 ] || fail "rejoin: node 2's grpstatedemo saw $n state changes"
  climbs "$work/sd1" "$before" >/dev/null || fail "rejoin: node 1's states did not climb by one"
  echo "rejoin: node 2's grpstatedemo joined again, $n changes since, each one up (t=$SECONDS s)" >&2
fi
for k in 1 2 3; do
  no_assert_logged "$k" || fail "node $k logged a failed assertion"
done
[ "$exerciser" = 0 ] || fail "exerciser: $(tail -40 "$work/gxgrpexercise1")"
echo "samples_cluster: all passed (t=$SECONDS s)" >&2
