#!/usr/bin/env bash
# The simulated cluster: nodes reach each other on the test network, each keeps its own
# state across commands, and a node taken off the network cannot be reached.
set -euo pipefail
cluster=$1 stage=$2

"$cluster" --stage "$stage" --nodes 2 -- bash -euc '
  fail() { echo "FAIL: $*" >&2; exit 1; }
  [ "$ZT_NODES" = "1 2" ] || fail "node list"
  [ "$ZT_NODE_ADDR_2" = 10.250.0.2 ] || fail "node address"

  zt-node 1 sh -c "echo one > /var/zt/mark"
  zt-node 2 sh -c "echo two > /var/zt/mark"
  [ "$(zt-node 1 cat /var/zt/mark)" = one ] || fail "node 1 state"
  [ "$(zt-node 2 cat /var/zt/mark)" = two ] || fail "node 2 state"

  serve="
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((\"10.250.0.2\", 7000)); s.listen(); print(\"ready\", flush=True)
c, a = s.accept(); c.sendall(a[0].encode()); c.close()"
  zt-node 2 /usr/bin/python3 -c "$serve" > /tmp/served &
  for _ in $(seq 100); do grep -q ready /tmp/served 2>/dev/null && break; sleep 0.05; done
  peer=$(zt-node 1 /usr/bin/python3 -c "
import socket; s = socket.create_connection((\"10.250.0.2\", 7000), 5); print(s.recv(64).decode())")
  [ "$peer" = 10.250.0.1 ] || fail "connection from node 1 seen as $peer"

  ip link set zt-n2 down
  zt-node 1 /usr/bin/python3 -c "
import socket, sys; s = socket.socket(); s.settimeout(1)
try:
    s.connect((\"10.250.0.2\", 7000)); sys.exit(1)
except OSError:
    sys.exit(0)" || fail "node 2 still reachable when down"
'
echo "cluster ok"
