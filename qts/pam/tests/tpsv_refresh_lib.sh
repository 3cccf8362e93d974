# Helpers of the refresh scripts, sourced after tpsv_cluster_lib.sh on the switch of a
# tools/run cluster. The cluster's machines list is /var/zt-shared/machines.lst (every
# node sees it); "zt-node K tpsvctrl -r" takes it into node K's daemon.
#   put_list INST [FREQ [SENS [NET_LINES [NODE_LINES]]]]  writes the shared list (with
#                            the header lines of LIST_HEADER, if any)
#   topo_list INST HEADER NET...   writes a list of several networks: each NET is
#                            "NAME|LINES" (LINES the adapter lines, "K IF ADDR" separated
#                            by ";"), HEADER lines after the tunables
#   svclog K                 node K's service log
#   log_lines K              the number of lines of that log now
#   log_since K N            its lines after the first N
#   wait_log K N TEXT SECS   TEXT appears in node K's log after line N
#   instance K               node K's "Configuration Instance"
#   wait_instance I SECS     every node runs instance I
#   wait_settled I SECS      every node runs instance I and is out of its refresh grace
#   ask_all                  tpsvctrl -r on every node at once
#   gid K                    node K's group id on the first network
#   module_pids K            the process ids of node K's modules, sorted
#   module_log K             what node K's module logged
#   beat_gap K SECS          the median gap (ms) between the heartbeats node K's module
#                            sends, captured for SECS
#   mallocs K                node K's Num_Outstanding_Malloc
#   least_mallocs K          the least of a few readings of it
#   wait_mallocs K M SECS    it comes back to M or below
SHARED_LIST=/var/zt-shared/machines.lst
LIST_HEADER=${LIST_HEADER:-}

put_list() {
  local inst=$1 freq=${2:-1} sens=${3:-4} net_lines=${4:-} node_lines=${5:-} k
  if [ -z "$node_lines" ]; then
    for k in $ZT_NODES; do node_lines+="$k eth0 10.250.0.$k"$'\n'; done
  fi
  {
    printf '*InstanceNumber=%s\n*configId=1\nTS_Frequency=%s\nTS_Sensitivity=%s\n' "$inst" "$freq" "$sens"
    [ -z "$LIST_HEADER" ] || printf '%s\n' "$LIST_HEADER"
    printf 'Network Name heartbeat_ring\nNetwork Type ip\n'
    [ -z "$net_lines" ] || printf '%s\n' "$net_lines"
    printf '%s' "$node_lines"
  } >"$SHARED_LIST.new"
  mv -f "$SHARED_LIST.new" "$SHARED_LIST"
}

topo_list() {
  local inst=$1 header=$2 net name lines
  shift 2
  {
    printf '*InstanceNumber=%s\n*configId=1\nTS_Frequency=1\nTS_Sensitivity=4\n%s\n' "$inst" "$header"
    for net in "$@"; do
      name=${net%%|*} lines=${net#*|}
      printf 'Network Name %s\nNetwork Type ip\n' "$name"
      tr ';' '\n' <<<"$lines"
      echo
    done
  } >"$SHARED_LIST.new"
  mv -f "$SHARED_LIST.new" "$SHARED_LIST"
}

# The service log is tpsv.DD.HHMMSS (the user log adds the locale, .out and .err are the
# daemon's standard output and error); each start opens a new one: the latest counts.
svclog() {
  zt-node "$1" sh -c 'f=$(ls -t /var/ha/log 2>/dev/null | grep -E "^tpsv\.[0-9]+\.[0-9]+$" | head -1)
    [ -z "$f" ] || cat "/var/ha/log/$f"'
}
log_lines() { svclog "$1" | wc -l; }
log_since() { svclog "$1" | tail -n "+$(($2 + 1))"; }
wait_log() {
  local k=$1 from=$2 text=$3 end=$((SECONDS + $4))
  # grep reads to the end: a grep -q leaving early would fail the pipeline (pipefail)
  # whenever the log still had lines to write
  until log_since "$k" "$from" | grep -F -- "$text" >/dev/null; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.5
  done
}

instance() { zt-node "$1" svcls -l -s tpsv 2>/dev/null | sed -n 's/^  Configuration Instance = //p' | head -1; }
# Every node's long status matches an extended regular expression (WANT) and not NOT.
wait_status() {
  local want=$1 not=$2 end=$((SECONDS + $3)) k long ok
  while :; do
    ok=1
    for k in $ZT_NODES; do
      long=$(zt-node "$k" svcls -l -s tpsv 2>/dev/null) || long=""
      grep -qxE "$want" <<<"$long" && { [ -z "$not" ] || ! grep -qxE "$not" <<<"$long"; } || { ok=0; break; }
    done
    [ "$ok" -eq 0 ] || return 0
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.5
  done
}
GRACE="Daemon is in a refresh grace period."
wait_instance() { wait_status "  Configuration Instance = $1" "" "$2"; }
wait_settled() { wait_status "  Configuration Instance = $1" "$GRACE" "$2"; }
# Asks every node at once, as the first node's request would reach them all.
ask_all() {
  local k pids=() rc=0
  for k in $ZT_NODES; do zt-node "$k" tpsvctrl -r & pids+=($!); done
  for k in "${pids[@]}"; do wait "$k" || rc=1; done
  return "$rc"
}

gid() { kv "$1" "Network_Name:heartbeat_ring,Group_ID_Addr"; }
module_pids() { zt-node "$1" pgrep -x ifmod_ip | sort -n | xargs; }
# The module logs in its working directory, the run directory, to the file the daemon
# names (nim.tpsv.eth0, its older generations .001 ...): the newest counts.
module_log() {
  zt-node "$1" sh -c 'cd /var/ha/run/tpsv && f=$(ls -t nim.tpsv.* 2>/dev/null | grep -v "\.msgs$" | head -1)
    [ -z "$f" ] || cat "$f"'
}
beat_gap() {
  local f
  f=$(mktemp)
  zt-node "$1" timeout "$2" tcpdump -i eth0 -n -U -w - "udp and src host 10.250.0.$1 and src port 4890" \
    >"$f" 2>/dev/null || true
  python3 - "$f" "$(dirname "${BASH_SOURCE[0]}")" <<'EOF'
import statistics, sys
sys.path.insert(0, sys.argv[2])
from tpsv_pcap import datagrams
beats = [t for t, _, _, p in datagrams(sys.argv[1]) if p.kind == 10]
gaps = [b - a for a, b in zip(beats, beats[1:])]
print(round(statistics.median(gaps) * 1000) if gaps else 0)
EOF
  rm -f "$f"
}
mallocs() { kv "$1" Num_Outstanding_Malloc; }
# A block or two may be in use for a moment (a packet, a request): the count at rest is
# the least of a few readings, and a count that must come back to it (or below: fewer
# blocks held is no leak) is waited for.
least_mallocs() {
  local least="" m _
  for _ in 1 2 3; do
    m=$(mallocs "$1")
    [ -z "$least" ] || [ "$m" -lt "$least" ] && least=$m
  done
  echo "$least"
}
wait_mallocs() {
  local end=$((SECONDS + $3))
  local m
  until m=$(mallocs "$1") && [ -n "$m" ] && [ "$m" -le "$2" ]; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.5
  done
}
