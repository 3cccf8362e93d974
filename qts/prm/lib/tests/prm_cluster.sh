#!/usr/bin/env bash
# The reliable messaging library (signing build) between the nodes of a secure cluster
# of three (tools/run --cluster secure: the daemons' key in force, so every datagram is
# signed), through prmtool and gspeer on the service grsv (4893/udp):
#  loss      node 1 sends 200 numbered messages to node 2, which drops 5 % of what comes
#            to the port (nft numgen) and whose receiver is killed (-9) after about 70
#            and started again: the receivers print 1 to 200 once each, in order;
#            node 1 gets 200 completions, RC 0, UseCnt 0, and counts time-outs
#  collide   nodes 1 and 3 start sending to each other at once: both handshakes end
#            in one (the higher node answers) and each gets the other's 5
#  icmp      to node 3 with nothing on the port: completion 111 from the kernel's ICMP;
#            node 2 silent (nft drop), 65537 sends from node 1: the last refused with
#            1001 (prmtool sends it again once there is room), the others complete
#            (110, then 1028), and ICMP reports forged from node 3 for node 2 complete
#            nothing
#  peer      gspeer plays node 2 toward node 1 with the cluster's key: DATA n+1 before
#            n and n twice are delivered once each, in order; a 10-byte datagram, one
#            of 200 bytes announced in 60, and one naming node 3 from node 2's address
#            are dropped and counted; a DATAACK with nothing in flight is -2; a changed
#            data byte is -3 with 1024; an out-of-band datagram sent twice is taken once
#  routed    (its own cluster) nodes 1 and 3 share no network: node 1 and node 2 are on
#            first_ring, nodes 2 and 3 on a serial line, so each reaches the other only
#            through the topology daemons (the route is no IP route, 49): 5 messages from
#            node 1 to node 3 and 5 back are delivered once each, in order, and complete
#            with RC 0 (the data relayed to node 3's loopback, the acknowledgements from
#            node 2's adapter to node 1, both as the relay delivers); an out-of-band
#            multicast to nodes 2 and 3 reaches each once, node 3 through one relayed copy
#   prm_cluster.sh          under testhost/zt-cluster --nodes 3 (ctest prm_cluster)
#   prm_cluster.sh routed   under testhost/zt-cluster --nodes 3 --nets 2 --net-nodes 1:1,2
#                           --share /var/zts:2,3 (ctest prm_routed)
#   prm_cluster.sh --full   from a shell (a cluster of its own, the switch delaying every
#                           frame 20 ms): 5000 messages under 5 % loss, the receiver
#                           killed every 8 s (about 10 minutes)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../../../.." && pwd -P)
export PYTHONDONTWRITEBYTECODE=1
full=0 routed=0
[ "${1:-}" != --full ] || full=1
[ "${1:-}" != routed ] || routed=1
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  if [ -d /var/zt-shared ]; then
    if [ "$routed" = 1 ]; then
      [ "${ZT_NET_NODES_1:-}" = "1 2" ] && [ -d /var/zts ] ||
        { echo "prm_cluster.sh routed: under zt-cluster --nodes 3 --nets 2 --net-nodes 1:1,2 --share /var/zts:2,3" >&2; exit 2; }
      {
        printf '*InstanceNumber=1\n*configId=1\nTS_Frequency=1\nTS_Sensitivity=4\n*!TpSvSeCStatus=on\n*!TS_realm=CLUSTER\n'
        printf 'Network Name first_ring\nNetwork Type ip\n'
        for i in 1 2; do printf '%s eth1 10.250.1.%s\n' "$i" "$i"; done
        printf 'Network Name serial_line\nNetwork Type rs232\n*!NIM_pathname=/usr/lib/zt-test/nimstub\n'
        for i in 2 3; do printf '%s zts0 10.251.0.%s /var/zts/n%s\n' "$i" "$i" "$i"; done
      } >/var/zt-shared/machines.lst
    fi
    exec "$root/tools/run" --cluster secure "$0" "$@"
  fi
  [ "$full" = 1 ] || { echo "usage: prm_cluster.sh [--full] (without --full: under testhost/zt-cluster --nodes 3)" >&2; exit 2; }
  stage=${ZT_STAGE:-$root/build/default/stage}
  exec "$root/testhost/zt-cluster" --stage "$stage" --nodes 3 --impair delay=20 -- "$0" "$@"
fi
. "$root/qts/pam/tests/tpsv_cluster_lib.sh"
[ "$ZT_NODES" = "1 2 3" ] || fail "needs three nodes"

PRM=/usr/lib/zt-test/prmtool
PEER=/usr/lib/zt-test/gspeer
KEY=/var/ha/run/tpsv/tpsv.key
work=$(mktemp -d)
trap 'rc=$?; [ "$rc" -eq 0 ] || { for f in "$work"/*; do echo "--- $f"; tail -30 "$f"; done >&2; }; rm -rf "$work"' EXIT

texts() { sed -n 's/^data node=[0-9]* len=[0-9]* flags=[a-z0-9]* text=//p' "$@"; }
count() { grep -c -- "$1" "$2" || true; }
pid_of() { # file: the process id its prmtool printed
  local end=$((SECONDS + 60))
  until grep -q '^ready pid=' "$1" 2>/dev/null; do
    [ "$SECONDS" -lt "$end" ] || fail "no prmtool started: $(cat "$1")"
    sleep 0.1
  done
  sed -n 's/^ready pid=//p' "$1"
}
route_known() { zt-node "$1" /usr/lib/zt-test/topoquery route "$2" 2>/dev/null | grep '^read_ip_route node=.* hops=1 ' >/dev/null; }
clear_nft() { for k in $ZT_NODES; do zt-node "$k" nft delete table inet zt 2>/dev/null || true; done; }

# Node K's prmtool as a receiver into FILE, in the background (its pid in RECEIVER).
receiver() {
  zt-node "$1" "$PRM" --seconds 60 >"$2" 2>&1 &
  RECEIVER=$!
  pid_of "$2" >/dev/null
}
# The texts FILE's prmtool delivered from node N, one line; delivered N FILE TEXTS: just those.
texts_from() { sed -n "s/^data node=$1 len=[0-9]* flags=[a-z0-9]* text=//p" "$2" | paste -sd,; }
delivered() { [ "$(texts_from "$1" "$2")" = "$3" ]; }

if [ "$routed" = 1 ]; then
  end_startup_deaths
  wait_for 100 net_stable first_ring 2 1 2 && wait_for 60 net_stable serial_line 2 2 3 ||
    { show_nodes; fail "no groups of 2 on first_ring (1, 2) and the serial line (2, 3)"; }
  routed_only() { [ "$(zt-node "$1" /usr/lib/zt-test/topoquery route "$2" 2>/dev/null | grep -cx "read_ip_route node=$2 errno=49")" = 1 ]; }
  wait_for 60 routed_only 1 3 && wait_for 60 routed_only 3 1 || fail "nodes 1 and 3 are not reached through the daemons alone"
  wait_for 30 route_known 1 2 && wait_for 30 route_known 2 1 || fail "nodes 1 and 2 have no direct route"
  echo "t=$SECONDS s: nodes 1 and 3 reach each other through the daemons only" >&2

  # Acknowledged messages both ways: one relay carries the data, the other the acknowledgements.
  for way in "1 3" "3 1"; do
    read -r from to <<<"$way"
    receiver "$to" "$work/recv$to"
    zt-node "$from" "$PRM" -t 1,8 --send "$to:5" --linger 1 >"$work/send$from" 2>&1 || fail "node $from's sender failed"
    [ "$(count "^done node=$to handle=[0-9]* rc=0 errno=0 use=0\$" "$work/send$from")" = 5 ] ||
      fail "node $from: not 5 completions with RC 0: $(grep '^done' "$work/send$from" | head -5)"
    wait_for 60 delivered "$from" "$work/recv$to" 1,2,3,4,5 ||
      fail "node $to delivered '$(texts_from "$from" "$work/recv$to")' from node $from, not 1 to 5 once each"
    zt-node "$to" kill "$(pid_of "$work/recv$to")"
    wait "$RECEIVER" 2>/dev/null || true
    echo "routed: 5 messages node $from -> node $to delivered once each, acknowledged through the relay (t=$SECONDS s)" >&2
  done
  # An out-of-band multicast: node 2 directly, node 3 through one relayed copy.
  receiver 2 "$work/oob2"
  r2=$RECEIVER
  receiver 3 "$work/oob3"
  zt-node 1 "$PRM" --oob --send 2,3:3 --linger 1 >"$work/oob1" 2>&1 || fail "node 1's multicast failed"
  for k in 2 3; do
    wait_for 60 delivered 1 "$work/oob$k" 1,2,3 ||
      fail "node $k delivered '$(texts_from 1 "$work/oob$k")' of the out-of-band multicast, not 1 to 3 once each"
  done
  grep -q '^data node=1 len=[0-9]* flags=oob ' "$work/oob3" || fail "node 3's copies were not out of band"
  for k in 2 3; do zt-node "$k" kill "$(pid_of "$work/oob$k")"; done
  wait "$r2" "$RECEIVER" 2>/dev/null || true
  echo "routed: an out-of-band multicast reached node 2 and, relayed, node 3 once each (t=$SECONDS s)" >&2
  no_fault_logged
  echo "prm_cluster routed: ok (t=$SECONDS s)" >&2
  exit 0
fi

end_startup_deaths
wait_group 3 60 || fail "no stable group of 3"
for k in 1 2 3; do for j in 1 2 3; do
  [ "$k" = "$j" ] || wait_for 30 route_known "$k" "$j" || fail "node $k has no route to node $j"
done; done
zt-node 1 test -s "$KEY" || fail "no key file $KEY"
echo "t=$SECONDS s: a secure group of 3 with routes" >&2

# Sends COUNT messages from node 1 to node 2 under 5 % loss on node 2, killing node 2's
# receiver every EVERY seconds (0: once, after about a third); checks what arrives.
loss_run() {
  local count=$1 every=$2 seconds=$3 n=0 started
  node_nft 2 "udp dport 4893 counter" "udp dport 4893 numgen random mod 100 < 5 counter drop"
  # Each receiver's file is made here: a background job makes its own when it starts,
  # which on a loaded machine may come after the loop below first reads them.
  : >"$work/recv0"
  zt-node 2 "$PRM" --seconds "$seconds" >"$work/recv0" 2>&1 &
  local receivers=($!)
  zt-node 1 "$PRM" -t 1,60 --send "2:$count" --linger 1 --dump 2 >"$work/send" 2>&1 &
  local sender=$!
  started=$SECONDS
  while kill -0 "$sender" 2>/dev/null; do
    local got
    got=$(texts "$work"/recv* | wc -l)
    if { [ "$every" = 0 ] && [ "$n" = 0 ] && [ "$got" -ge $((count / 3)) ]; } ||
      { [ "$every" != 0 ] && [ $((SECONDS - started)) -ge $(((n + 1) * every)) ]; }; then
      zt-node 2 kill -9 "$(pid_of "$work/recv$n")"
      n=$((n + 1))
      sleep 0.3
      : >"$work/recv$n"
      zt-node 2 "$PRM" --seconds "$seconds" >"$work/recv$n" 2>&1 &
      receivers+=($!)
    fi
    [ $((SECONDS - started)) -lt "$seconds" ] || fail "the sender did not finish in $seconds s"
    sleep 0.2
  done
  wait "$sender" || fail "the sender failed: $(tail -5 "$work/send")"
  # The receivers' deliveries, in the order of their starts, are 1..count once each.
  local delivered=""
  for i in $(seq 0 "$n"); do delivered+="$(texts "$work/recv$i")"$'\n'; done
  [ "$(sed '/^$/d' <<<"$delivered")" = "$(seq 1 "$count")" ] ||
    fail "node 2 delivered $(sed '/^$/d' <<<"$delivered" | wc -l) lines, not 1..$count once each in order: $(sed '/^$/d' <<<"$delivered" | uniq -d | head -5 | tr '\n' ' ')"
  [ "$(count '^done node=2 handle=[0-9]* rc=0 errno=0 use=0$' "$work/send")" = "$count" ] ||
    fail "node 1: not $count completions with RC 0 and UseCnt 0: $(grep '^done' "$work/send" | grep -v 'rc=0' | head -3)"
  local timeouts
  timeouts=$(grep -o 'Timeout [1-4] *= *[0-9]*' "$work/send" | awk '{t += $NF} END {print t + 0}')
  [ "${timeouts:-0}" -gt 0 ] || fail "no time-out counted under loss: $(grep Timeout "$work/send")"
  local a d
  a=$(counter_packets 2 "udp dport 4893 counter") d=$(counter_packets 2 "numgen")
  echo "loss: $count messages, $d of $a datagrams dropped, $n receiver kills, $timeouts time-outs (t=$SECONDS s)" >&2
  for i in $(seq 0 "$n"); do zt-node 2 kill -9 "$(pid_of "$work/recv$i")" 2>/dev/null || true; done
  wait "${receivers[@]}" 2>/dev/null || true
  clear_nft
}

if [ "$full" = 1 ]; then
  loss_run 5000 8 900
  echo "prm_cluster --full: ok" >&2
  exit 0
fi

# --- loss, and a receiver killed and restarted
loss_run 200 0 80

# --- collide: both first sends at once
zt-node 1 "$PRM" --send 3:5 --linger 3 >"$work/c1" 2>&1 &
c1=$!
zt-node 3 "$PRM" --send 1:5 --linger 3 >"$work/c3" 2>&1 &
c3=$!
wait "$c1" "$c3" || fail "a colliding sender failed"
for k in 1 3; do
  [ "$(texts "$work/c$k" | paste -sd,)" = "1,2,3,4,5" ] || fail "node $k received $(texts "$work/c$k" | paste -sd,)"
  [ "$(count 'rc=0 errno=0 use=0' "$work/c$k")" = 5 ] || fail "node $k: not 5 completions"
done
echo "collide: both sides got 5 (t=$SECONDS s)" >&2

# --- icmp: the kernel's report completes with 111, a forged one nothing
zt-node 1 "$PRM" --icmp -t 1,5 --send 3:1 --linger 0 >"$work/refused" 2>&1 || fail "prmtool to node 3"
grep -q '^done node=3 handle=1 rc=-1 errno=111 ' "$work/refused" || fail "no 111 from node 3: $(cat "$work/refused")"
node_nft 2 "udp dport 4893 drop"
zt-node 1 "$PRM" --icmp -t 1,2 --giveup --send 2:65537 --linger 0.5 >"$work/bound" 2>&1 &
bound=$!
for _ in 1 2 3 4 5 6; do
  zt-node 3 "$PEER" prm-icmp --target 10.250.0.1 --quote-src 10.250.0.1 --quote-dst 10.250.0.2 >/dev/null
  sleep 0.2
done
wait "$bound" || fail "prmtool to the silent node 2"
clear_nft
grep -q '^send rc=-1 errno=1001 handle=65537$' "$work/bound" || fail "send 65537 was not refused with 1001"
[ "$(count '^send rc=' "$work/bound")" = 1 ] || fail "more than one send refused"
[ "$(count ' errno=111 ' "$work/bound")" = 0 ] || fail "a forged ICMP report completed a message"
[ "$(count '^done node=2 handle=1 rc=-1 errno=110 ' "$work/bound")" = 1 ] || fail "the first did not time out"
[ "$(count '^done node=2 handle=[0-9]* rc=-1 errno=1028 use=0$' "$work/bound")" = 65535 ] ||
  fail "not 65535 queued messages given up: $(grep -c '^done' "$work/bound")"
echo "icmp: 111 from node 3; 65537th refused with 1001, 65536 completed, forged reports ignored (t=$SECONDS s)" >&2

# --- peer: gspeer as node 2, signing with the cluster's key
zt-node 1 "$PRM" --seconds 10 --verbose --dump 2 >"$work/victim" 2>&1 &
victim=$!
pid_of "$work/victim" >/dev/null
zt-node 2 "$PEER" prm --key "$KEY" --me 2 --node 1 --peer 10.250.0.1 \
  syn data 1 B data 0 A ack data 0 A ack data 1 B ack \
  short lie as 3 data 2 X dataack flip data 2 C twice oob D sleep 1 >"$work/peer" 2>&1 ||
  fail "gspeer: $(tail -3 "$work/peer")"
wait "$victim" || true
[ "$(texts "$work/victim" | paste -sd,)" = "A,B,D" ] || fail "node 1 delivered $(texts "$work/victim" | paste -sd,), not A,B,D"
[ "$(count '^recv rc=-3 errno=1024 node=2$' "$work/victim")" = 2 ] || fail "the changed byte and the replay: not two -3/1024"
grep -q '^recv rc=-1 errno=1018 node=2$' "$work/victim" || fail "DATA n+1 before n was not refused as ahead"
grep -q '^+++ Dropped short = 1, length = 0, source = 1, replay = 1$' "$work/victim" ||
  fail "drops not counted: $(grep Dropped "$work/victim")"
grep -q '^+++ Error counts = 0 1 0 1 0 0 0$' "$work/victim" || fail "error counts: $(grep 'Error counts' "$work/victim")"
grep -q '^+++ Port = 7443 (UDP port 4893)$' "$work/victim" || fail "the port: $(grep 'Port =' "$work/victim")"
echo "peer: reordered and doubled data once each in order; hostile datagrams dropped and counted (t=$SECONDS s)" >&2
no_fault_logged
echo "prm_cluster: ok (t=$SECONDS s)" >&2
