# Helpers of the cluster scripts of the topology daemon, sourced on the switch of a
# cluster that tools/run --cluster set up (every node runs svcmaster and tpsv).
#   wait_group N SECONDS   every node's tpsv shows one stable group of N members
#   kv K KEY               a value of node K's key-value status (gsstatusc -s tpsv)
#   fail TEXT              reports and ends the script with status 1
#   partition "K ..." "K ..."  halves on the switch; heal ends them (below)
# and, from the harness, time_bounds and bound_held: the scripts' checks of a time bound
# are only reported in a build whose tests assert no time (the sanitizers').
CLIENT=/usr/lib/zt-test/tpsvclient
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../testhost" && pwd -P)/zt-harness.sh"
# The bounds of a check on a random count (the harness's test helpers).
ZT_BINOMIAL=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../testhost/include" && pwd -P)/zt_binomial.py

fail() {
  echo "FAIL: $* ($SECONDS s)" >&2
  exit 1
}

kv() {
  zt-node "$1" gsstatusc -s tpsv 2>/dev/null | sed -n "s/^$2://p" | head -1
}

# Every node: members N and state S on the first network, and all of them the same
# group id.
wait_group() {
  local n=$1 limit=$2 end k ids
  end=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$end" ]; do
    ids=""
    for k in $ZT_NODES; do
      local status
      status=$(zt-node "$k" gsstatusc -s tpsv 2>/dev/null) || status=""
      grep -q ",Mbrs:$n\$" <<<"$status" && grep -q ",St:S\$" <<<"$status" || { ids=""; break; }
      ids+="$(sed -n 's/^Network_Name:[^,]*,Group_ID_Addr://p' <<<"$status" | head -1) "
    done
    if [ -n "$ids" ] && [ "$(tr ' ' '\n' <<<"$ids" | sed '/^$/d' | sort -u | wc -l)" = 1 ]; then
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# Dumps what each node says, for a failure's report.
show_nodes() {
  for k in $ZT_NODES; do
    echo "--- node $k"
    zt-node "$k" svcls -l -s tpsv 2>&1 | head -40
    zt-node "$k" sh -c 'tail -30 /var/ha/log/tpsv.*[0-9] 2>/dev/null; cat /var/ha/log/tpsv.err 2>/dev/null | tail -5'
  done >&2
}

#   wait_for SECONDS CMD...         runs CMD until it succeeds; 1 when it never did
#   log_count K TEXT                lines of node K's service log holding TEXT
#   net_stable NET N K...           nodes K... show one stable group of N on network NET
#   group_of K NET                  node K's group id on network NET (ADDRESS/INSTANCE)
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.3
  done
}

log_count() {
  zt-node "$1" sh -c 'cat /var/ha/log/tpsv.[0-9]*.[0-9]* 2>/dev/null' | grep -cF -- "$2" || true
}

net_stable() {
  local net=$1 n=$2 k status ids=""
  shift 2
  for k in "$@"; do
    status=$(zt-node "$k" gsstatusc -s tpsv 2>/dev/null) || return 1
    grep -qxF "Network_Name:$net,Mbrs:$n" <<<"$status" && grep -qxF "Network_Name:$net,St:S" <<<"$status" || return 1
    ids+="$(sed -n "s/^Network_Name:$net,Group_ID_\(Addr\|Inst\)://p" <<<"$status" | paste -sd/) "
  done
  [ "$(tr ' ' '\n' <<<"$ids" | sed '/^$/d' | sort -u | wc -l)" = 1 ]
}

group_of() {
  echo "$(kv "$1" "Network_Name:$2,Group_ID_Addr")/$(kv "$1" "Network_Name:$2,Group_ID_Inst")"
}

# wait_groups SECONDS "K K ..." "K K ..." ...: each list of nodes forms a stable group
# of its own (members as many as the list, state S, one group id on all of them, and
# every list a different id). The ids go to GROUP_IDS, one per list.
wait_groups() {
  local limit=$1 end side k status ids id dir pids
  shift
  end=$((SECONDS + limit))
  dir=$(mktemp -d)
  while [ "$SECONDS" -lt "$end" ]; do
    # every node asked at once: a round takes one answer's time, not N
    pids=()
    for k in $*; do
      zt-node "$k" gsstatusc -s tpsv >"$dir/$k" 2>/dev/null &
      pids+=($!)
    done
    wait "${pids[@]}" 2>/dev/null || true
    GROUP_IDS=""
    for side in "$@"; do
      ids=""
      for k in $side; do
        status=$(cat "$dir/$k")
        grep -q ",Mbrs:$(wc -w <<<"$side")\$" <<<"$status" && grep -q ",St:S\$" <<<"$status" || { ids=""; break; }
        ids+="$(sed -n 's/^Network_Name:[^,]*,Group_ID_Addr://p' <<<"$status" | head -1) "
      done
      id=$(tr ' ' '\n' <<<"$ids" | sed '/^$/d' | sort -u)
      [ -n "$id" ] && [ "$(wc -l <<<"$id")" = 1 ] || { GROUP_IDS=""; break; }
      GROUP_IDS+="$id "
    done
    if [ -n "$GROUP_IDS" ] && [ "$(tr ' ' '\n' <<<"$GROUP_IDS" | sed '/^$/d' | sort -u | wc -l)" = $# ]; then
      rm -rf "$dir"
      return 0
    fi
    sleep 0.5
  done
  rm -rf "$dir"
  return 1
}

# stable_everywhere: every node's group is stable and they agree, whatever the groups:
# each group id is shown by as many nodes as its members (a node still counting those
# who left it fails).
stable_everywhere() {
  local k status
  declare -A seen=() members=()
  for k in $ZT_NODES; do
    status=$(zt-node "$k" gsstatusc -s tpsv 2>/dev/null) || return 1
    grep -q ",St:S\$" <<<"$status" || return 1
    local id mbrs
    id=$(sed -n 's/^Network_Name:[^,]*,Group_ID_Addr://p' <<<"$status" | head -1)
    mbrs=$(sed -n 's/^Network_Name:[^,]*,Mbrs://p' <<<"$status" | head -1)
    [ -n "$id" ] && [ -n "$mbrs" ] || return 1
    [ -z "${members[$id]:-}" ] || [ "${members[$id]}" = "$mbrs" ] || return 1
    members[$id]=$mbrs
    seen[$id]=$((${seen[$id]:-0} + 1))
  done
  for id in "${!seen[@]}"; do
    [ "${seen[$id]}" = "${members[$id]}" ] || return 1
  done
}

# node_nft K RULE...: adds rules to node K's input chain (table inet zt, chain in),
# making both first.
node_nft() {
  local k=$1
  shift
  zt-node "$k" nft add table inet zt
  zt-node "$k" nft add chain inet zt in '{ type filter hook input priority 0; }'
  local rule
  for rule in "$@"; do zt-node "$k" nft add rule inet zt in $rule; done
}

# counter_packets K TEXT...: the packets of the first counter rule of node K's chain in
# whose text holds each TEXT, one number a line, all read from one listing (so that
# datagrams arriving between two readings are not counted by one rule alone).
counter_packets() {
  local k=$1 listing text
  shift
  listing=$(zt-node "$k" nft list chain inet zt in)
  for text in "$@"; do
    grep -F -- "$text" <<<"$listing" | sed -n 's/.*counter packets \([0-9]*\) .*/\1/p' | head -1
  done
}

# subscribed FILE KIND: waits (at most 60 s) until a client's output FILE holds its
# first event of KIND: a new subscriber is told the current state first, so this marks
# the moment from which its events are news.
subscribed() {
  local end=$((SECONDS + 60))
  until grep -q "kind=$2 " "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || fail "no first $2 in $1: $(cat "$1" 2>/dev/null)"
    sleep 0.2
  done
}

# no_fault_logged: no node's daemon has written of a stuck main thread, its CPU
# watchdog or a failed check (their error-log labels or message numbers) to its logs or
# its standard error; else fails.
no_fault_logged() {
  local k found
  for k in $ZT_NODES; do
    found=$(zt-node "$k" sh -c 'grep -h -E "TS_CPU_USE_ER|TS_THREAD_STUCK_ER|TS_ASSERT_EM|2523-25[23]" \
      /var/ha/log/tpsv.err /var/ha/log/tpsv.*[0-9] 2>/dev/null' || true)
    [ -z "$found" ] || { show_nodes; fail "node $k logged: $found"; }
  done
}

# loss_run SECONDS DIR: every node drops 5 % of the datagrams to the daemons' port at
# random (nft numgen, after a counter of all of them) for SECONDS, while a client of
# each node listens for node events (in DIR); fails on a node death, or when the
# counters show a number dropped that a rule dropping each datagram with probability
# 5 % leaves by chance less than once in a million runs (zt_binomial.py: the rule did
# not work, or dropped more). A false death is no such chance: the module reports one
# only when its neighbour's every datagram (a heartbeat each second at least) is lost
# for 4 x 2 s, at 5 % each less likely than 1e-10 in a window.
LOSS_PERCENT=5
loss_run() {
  local seconds=$1 dir=$2 k a d all=0 dropped=0 listeners=() deaths
  for k in $ZT_NODES; do
    zt-node "$k" "$CLIENT" subscribe --nodes >"$dir/loss$k.nodes" 2>&1 &
    listeners+=($!)
  done
  for k in $ZT_NODES; do subscribed "$dir/loss$k.nodes" HB_CONFIGURATION_UPDATE; done
  for k in $ZT_NODES; do
    node_nft "$k" "udp dport 4890 counter" "udp dport 4890 numgen random mod 100 < $LOSS_PERCENT counter drop"
  done
  sleep "$seconds"
  for k in $ZT_NODES; do
    a="" d=""
    { read -r a; read -r d; } < <(counter_packets "$k" "udp dport 4890 counter" "numgen") || true
    [ -n "$a" ] && [ -n "$d" ] || fail "node $k: no counters of the loss rules"
    echo "node $k: $d of $a datagrams dropped"
    all=$((all + a)) dropped=$((dropped + d))
    zt-node "$k" nft flush table inet zt
  done
  kill "${listeners[@]}" 2>/dev/null || true
  deaths=$(cat "$dir"/loss*.nodes | grep -c "kind=HB_NODE_DEATH" || true)
  [ "$deaths" = 0 ] || { grep -H "kind=HB_NODE_DEATH" "$dir"/loss*.nodes; show_nodes; fail "node deaths under $LOSS_PERCENT % loss"; }
  [ "$all" -gt 0 ] || fail "no datagram counted"
  local judged
  judged=$(python3 "$ZT_BINOMIAL" "$dropped" "$all" "$(printf '0.%02d' "$LOSS_PERCENT")") ||
    fail "datagrams dropped at random by a rule of $LOSS_PERCENT %: $judged"
  no_fault_logged
  echo "loss: $seconds s, no node death; dropped $judged"
}

# end_startup_deaths [NODES]: ends the start-up simulated death of each node's daemon
# (47 s of silence at H = 1, F = 4, so that peers see a restarted node die first) by a
# client that asks for -1 and then keeps its connection: the asker is marked important,
# and its leaving would start another death. For scripts whose subject is not the
# start-up; it saves each cluster start those 47 s. A daemon restarted later simulates
# its death again, as it should. A script must not end these clients (kill $(jobs -p), a
# bare wait) before its end.
#   end_startup_deaths NODES BEFORE   the same for a daemon started again, whose logs hold
#                                     BEFORE finished deaths of its earlier runs
# A daemon's logs may hold more starts than ends (an ending daemon closes its important
# clients, each a death begun; a death begun while one runs), so a start line may be an
# earlier daemon's: an asker that could not connect yet (the new daemon not listening)
# or whose daemon ended is started again until the death ends.
end_startup_deaths() {
  local k before=${2:-0} end
  local -A asker=()
  for k in ${1:-$ZT_NODES}; do
    wait_for 60 more_lines "$k" "Started simulating death" "$before" ||
      { show_nodes; fail "node $k: no start-up simulated death to end"; }
    ask_no_death "$k"
    asker[$k]=$!
  done
  for k in ${1:-$ZT_NODES}; do
    end=$((SECONDS + 60))
    until more_lines "$k" "Finished simulating death" "$before"; do
      [ "$SECONDS" -lt "$end" ] || { show_nodes; fail "node $k: its start-up simulated death did not end on request"; }
      kill -0 "${asker[$k]}" 2>/dev/null || { sleep 0.5; ask_no_death "$k"; asker[$k]=$!; }
      sleep 0.2
    done
  done
}

# ask_no_death K: starts node K's asker (HB_SIMULATE_DEATH -1, its connection kept) in
# the background ($! its process id). Its input is blank lines (which the client skips)
# every second, so that it ends soon after its client did: refused, or its daemon gone.
ask_no_death() {
  zt-node "$1" sh -c "(echo 'HB_SIMULATE_DEATH ffffffff'; while echo; do sleep 1; done) | exec $CLIENT session" \
    </dev/null >/dev/null 2>&1 &
}

# first_after FILE T0 KIND TEXT: the time of the first event line of a client's output
# FILE of KIND holding TEXT after T0; empty if none (times printed whole: awk would
# round them to 6 digits).
first_after() {
  awk -v t0="$2" -v kind="kind=$3" -v text="$4" '
    index($0, kind) && index($0, text) {
      for (i = 1; i <= NF; i++) if ($i ~ /^time=/) { t = substr($i, 6) + 0; if (t > t0) { printf "%.6f\n", t; exit } }
    }' "$1"
}

# more_lines K TEXT N: node K's service log holds more than N lines with TEXT.
more_lines() { [ "$(log_count "$1" "$2")" -gt "$3" ]; }

# One-way cuts on the switch, beside zt-cut's two-way ones: rules of their own comment
# ("zt-oneway") in zt-cut's chain, which zt-cut -u leaves alone (and these leave its).
#   cut_from K     nothing node K sends reaches another node
#   cut_to K       nothing reaches node K: also nothing the switch itself sends (its
#                  interfaces' IPv6 chatter, which the bridge's forwarding never sees,
#                  would count as traffic on a cut link)
#   uncut_oneway   removes every one-way cut
cut_oneway() {
  nft add table bridge zt
  nft add chain bridge zt cut '{ type filter hook forward priority 0; }'
  nft add rule bridge zt cut "$1" "zt-n$2" drop comment '"zt-oneway"'
}
cut_from() { cut_oneway iifname "$1"; }
cut_to() {
  cut_oneway oifname "$1"
  nft add chain bridge zt oneway_out '{ type filter hook output priority 0; }'
  nft add rule bridge zt oneway_out oifname "zt-n$1" drop comment '"zt-oneway"'
  nft add table inet zt_oneway
  nft add chain inet zt_oneway out '{ type filter hook output priority 0; }'
  nft add rule inet zt_oneway out oifname "zt-n$1" drop
}
uncut_oneway() {
  local h
  for h in $(nft -a list chain bridge zt cut 2>/dev/null | sed -n 's/.*comment "zt-oneway" # handle \([0-9]*\)$/\1/p'); do
    nft delete rule bridge zt cut handle "$h"
  done
  nft delete chain bridge zt oneway_out 2>/dev/null || nft flush chain bridge zt oneway_out 2>/dev/null || true
  nft delete table inet zt_oneway 2>/dev/null || true
}

# Halves on the switch: rules in zt-cut's chain (bridge zt cut) dropping every frame
# between two sets of nodes, on every network both are on.
#   partition "1 2" "3 4"   nothing passes between nodes 1, 2 and nodes 3, 4
#   heal                    flushes the chain: every cut in it ends, zt-cut's and the
#                           one-way ones too; the table stays (zt-cut made it and
#                           its other chains may be in use)
# ports_of "K ...": node K's switch ports on every network, comma-separated.
ports_of() {
  local k j var ports=""
  for k in $1; do
    for j in ${ZT_NETS:-0}; do
      var=ZT_NET_NODES_$j
      case " ${!var:-$ZT_NODES} " in *" $k "*) ;; *) continue ;; esac
      if [ "$j" -eq 0 ]; then ports+="zt-n$k, "; else ports+="zt-n$k-$j, "; fi
    done
  done
  echo "${ports%, }"
}
partition() {
  local a b
  a=$(ports_of "$1") b=$(ports_of "$2")
  [ -n "$a" ] && [ -n "$b" ] || fail "partition: no ports for [$1] or [$2]"
  nft add table bridge zt
  nft add chain bridge zt cut '{ type filter hook forward priority 0; }'
  nft add rule bridge zt cut iifname "{ $a }" oifname "{ $b }" drop
  nft add rule bridge zt cut iifname "{ $b }" oifname "{ $a }" drop
}
heal() {
  nft flush chain bridge zt cut 2>/dev/null || true
}
