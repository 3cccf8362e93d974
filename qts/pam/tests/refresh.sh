#!/usr/bin/env bash
# Refresh requests on a cluster of three: a list of an unchanged instance only logs that
# nothing is to be done (and SIGHUP, under the controller, nothing at all); a list with a
# duplicated address is refused at the requester with 2523-300 and changes nothing; a
# new heartbeat frequency asked of one node reaches the others, keeps the modules and
# the group, stops and restarts the modules' heartbeats at the new interval and shows
# the refresh grace meanwhile, and a second request while the first quiesces does
# nothing. (soak_refresh.sh restarts modules for a new parameter.)
#   refresh.sh        on the switch of testhost/zt-cluster, or from tools/run --nodes N
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
[ -n "${TPSV_CLUSTER_UP:-}" ] || exec "$here/../../../tools/run" --cluster "$0" "$@"
. "$here/tpsv_cluster_lib.sh"
. "$here/tpsv_refresh_lib.sh"
trap 'rc=$?; [ "$rc" -eq 0 ] || show_nodes' EXIT

n=$(echo "$ZT_NODES" | wc -w)
# The requests need no group: they run while it forms.
wait_instance 1 60 || fail "the daemons do not answer"

# --- the same instance, by the controller; SIGHUP under the controller is ignored
from=$(log_lines 1)
zt-node 1 sh -c 'kill -HUP "$(pgrep -x tpsvd)"'
zt-node 1 tpsvctrl -r || fail "tpsvctrl -r of the unchanged list"
wait_log 1 "$from" "No need to execute refresh: configuration instance number did not change." 30 ||
  fail "node 1 did not log 717"
zt-node 1 svcls -l -s tpsv >/dev/null # one more turn of the main loop
new=$(log_since 1 "$from")
[ "$(grep -c 'No need to execute refresh' <<<"$new")" = 1 ] || fail "717 not once: $new"
! grep -qE 'Starting daemon refresh|2523-' <<<"$new" || fail "an unchanged instance did more: $new"

# --- a duplicated address: refused at the requester, nothing changes
put_list 2 1 4 "" "$(printf '1 eth0 10.250.0.1\n2 eth0 10.250.0.2\n3 eth0 10.250.0.2\n')"$'\n'
from=$(log_lines 1)
out=$(zt-node 1 tpsvctrl -r 2>&1) || true
grep -qF "2523-300 Refresh operation failed because of errors in machines.lst file." <<<"$out" ||
  fail "the requester did not get 2523-300: $out"
long=$(zt-node 1 svcls -l -s tpsv)
grep -qx "  Configuration Instance = 1" <<<"$long" || fail "node 1 changed its instance: $long"
! grep -q "Next Configuration Instance" <<<"$long" || fail "a refused list is pending: $long"
# The log read whole: a grep -q ending at the match would kill the writer, and the
# pipeline's SIGPIPE status (pipefail) would pass this check.
since=$(log_since 1 "$from")
! grep -q "Starting daemon refresh" <<<"$since" || fail "a refused list was applied: $(grep "Starting daemon refresh" <<<"$since")"

end_startup_deaths
wait_group "$n" 90 || fail "no stable group of $n within 90 s"
gid0=$(gid 1)
declare -A pids mlog from_k
for k in $ZT_NODES; do
  pids[$k]=$(module_pids "$k")
  mlog[$k]=$(module_log "$k" | wc -l)
  from_k[$k]=$(log_lines "$k")
done

# --- the heartbeat frequency only, asked of node 1; a second request meanwhile
put_list 2 2 4
zt-node 1 tpsvctrl -r || fail "tpsvctrl -r of instance 2"
out=$(zt-node 1 /usr/lib/zt-test/tpsvrefresh 2>&1) || fail "second request: $out"
[ -z "$out" ] || fail "a second request while quiescing said: $out"
wait_status "$GRACE" "" 90 || fail "not every node showed the refresh grace"
for k in $ZT_NODES; do
  long=$(zt-node "$k" svcls -l -s tpsv)
  grep -qx "  Configuration Instance = 2" <<<"$long" || fail "node $k in its grace: $long"
  grep -qx "HB Interval = 2 secs. Sensitivity = 4 missed beats" <<<"$long" || fail "node $k: interval? $long"
  new=$(log_since "$k" "${from_k[$k]}")
  [ "$(grep -c 'Starting daemon refresh.' <<<"$new")" = 1 ] || fail "node $k: refreshes: $new"
  ! grep -q 'No need to execute refresh' <<<"$new" || fail "node $k: a second reading: $new"
  [ "$k" = 1 ] || zt-node "$k" grep -qx -- "-r" /var/zt-test/tpsvctrl.log || fail "node $k did not ask for the list"
  [ "$(module_pids "$k")" = "${pids[$k]}" ] || fail "node $k: modules ${pids[$k]} restarted ($(module_pids "$k"))"
  # STOP HB, then START HB, after what the module had logged; the beats at the new
  # interval on the wire.
  got=$(module_log "$k" | tail -n "+$((${mlog[$k]} + 1))" | grep -oE 'Received a (STOP|START) HB command' |
        uniq | paste -sd, -)
  [[ "$got" == "Received a STOP HB command,Received a START HB command"* ]] || fail "node $k: the module saw [$got]"
done
gaps=$(mktemp -d) capture=()
for k in $ZT_NODES; do beat_gap "$k" 7 >"$gaps/$k" & capture+=($!); done
wait "${capture[@]}"
for k in $ZT_NODES; do
  gap=$(cat "$gaps/$k")
  [ "$gap" -ge 1900 ] && [ "$gap" -le 2100 ] || fail "node $k's module beats every $gap ms"
done
[ "$(gid 1)" = "$gid0" ] || fail "group id changed from $gid0 to $(gid 1)"
wait_group "$n" 30 || fail "no stable group after the new frequency"
[ "$(gid 1)" = "$gid0" ] || fail "group id changed from $gid0 to $(gid 1)"
echo "refresh: requests and a new frequency on $n nodes, group $gid0 kept"
