# Helpers of the cluster scripts of the group services daemon, sourced on the switch of
# a cluster that tools/run --cluster set up (after tpsv_cluster_lib.sh, whose wait_for
# and fail they use).
#   start_grsv [NODES [PROGRAM]] starts grsv on each node as tools/run --grsv K does
#                                (GRSV_ENV adds settings), PROGRAM in grsvd's place
#   grsv_log K                   node K's trace log of grsvd (the backup first)
#   grsv_count K TEXT            lines of it holding TEXT
#   grsv_has K TEXT              it holds TEXT
#   grsv_wait SECONDS K TEXT     until it holds TEXT; 1 when it never did
#   grsv_ups K                   the nodes of every gkUP news node K's name server had,
#                                one line, ascending
#   grsv_ended K                 the wait status node K's master saw when grsvd last
#                                ended (SVC_TRACE_FILE=/var/ha/log/svc.trace at tools/run)
#   exit_code K                  the exit code of that end (nothing when a signal ended it
#                                or it has not ended)
#   no_assert_logged K           node K's trace log of grsvd holds no failed assertion
#   cmd K LINE...                the lines to node K's gsd_harness, its answers back
#   harnesses_up NODES...        each node's gsd_harness serves its command socket and
#                                its name server has heard of nodes 1 to 4; then the
#                                script's own listen K, a client of its callbacks
#   decoded FILE                 a capture's messages as gswire/pcap.py reads them
#   capture K FILE               tcpdump on node K of the messaging library's datagrams
#                                it sends, into FILE once it listens; stop_capture K FILE
#                                ends it (SIGINT) and waits for its end
#   pbs_cluster_up               the start-up silence ended, one stable group of every
#                                node, and node 1 and each other node with a route of one
#                                hop both ways (the library's sends take it)
GRSV_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)

start_grsv() {
  local k
  for k in ${1:-$ZT_NODES}; do
    zt-node "$k" env GRSV_ENV="${GRSV_ENV:-}" ${2:+GRSV_PROGRAM="$2"} "$GRSV_REPO/tools/run" --grsv "$k" ||
      fail "node $k: grsv did not start"
  done
}

grsv_log() {
  zt-node "$1" sh -c 'cat /var/ha/log/grsv.default.bak /var/ha/log/grsv.default 2>/dev/null' || true
}

grsv_count() { grsv_log "$1" | grep -cF -- "$2" || true; }
grsv_has() { [ "$(grsv_count "$1" "$2")" -gt 0 ]; }
grsv_wait() { wait_for "$1" grsv_has "$2" "$3"; }

grsv_ups() {
  grsv_log "$1" | sed -n 's/.*UP:\([0-9 ]*\) (.*/\1/p' | tr ' ' '\n' |
    sed '/^$/d' | sort -nu | paste -sd' '
}

grsv_ended() {
  zt-node "$1" sh -c 'cat /var/ha/log/svc.trace 2>/dev/null' |
    sed -n 's/.*grsv (pid [0-9]*) ended, wait status \(-\?[0-9]*\).*/\1/p' | tail -1
}

exit_code() {
  local s
  s=$(grsv_ended "$1")
  if [ -n "$s" ] && [ "$s" -ge 0 ] && [ $((s & 127)) = 0 ]; then echo $((s >> 8)); fi
}

no_assert_logged() { ! grsv_has "$1" "Failed assertion"; }

route_known() {
  zt-node "$1" /usr/lib/zt-test/topoquery route "$2" 2>/dev/null | grep '^read_ip_route node=.* hops=1 ' >/dev/null
}

pbs_cluster_up() {
  local k n
  n=$(wc -w <<<"$ZT_NODES")
  end_startup_deaths
  wait_group "$n" 60 || fail "no stable group of $n"
  for k in $ZT_NODES; do
    [ "$k" != 1 ] || continue
    wait_for 30 route_known 1 "$k" || fail "node 1 has no route to node $k"
    wait_for 30 route_known "$k" 1 || fail "node $k has no route to node 1"
  done
}

HARNESS_SOCKET=/var/ha/soc/grsv/harness
cmd() {
  local k=$1
  shift
  printf '%s\n' "$@" | zt-node "$k" socat -t 2 - "UNIX-CONNECT:$HARNESS_SOCKET"
}

harnesses_up() {
  local k
  for k in "$@"; do
    grsv_wait 90 "$k" "gsd_harness: commands on $HARNESS_SOCKET" || fail "node $k: the harness opened no command socket"
    # The name server's group holds every node the topology daemon reports.
    wait_for 60 grsv_ups_are "$k" "1 2 3 4" ||
      fail "node $k's name server knows nodes [$(grsv_ups "$k")], not 1 to 4"
    listen "$k"
  done
}
grsv_ups_are() { [ "$(grsv_ups "$1")" = "$2" ]; }
decoded() { python3 "$GRSV_REPO/qgs/qgsd/tests/gswire/pcap.py" "$1"; }

declare -A GRSV_CAPTURES=()
capture() {
  local pidfile
  pidfile=/tmp/capture.$(basename "$2").pid
  zt-node "$1" sh -c 'echo $$ >'"$pidfile"'; exec "$@"' capture tcpdump --immediate-mode -i eth0 -n -U -w - \
    "udp port 4893 and src host 10.250.0.$1" >"$2" 2>"$2.err" &
  GRSV_CAPTURES[$1]=$!
  wait_for 60 grep -q 'listening on' "$2.err" || fail "no tcpdump on node $1: $(cat "$2.err")"
}
stop_capture() {
  zt-node "$1" sh -c "kill -INT \$(cat /tmp/capture.$(basename "$2").pid)"
  wait_for 60 sh -c "! kill -0 ${GRSV_CAPTURES[$1]} 2>/dev/null" || fail "node $1's tcpdump did not end"
}
