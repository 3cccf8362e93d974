#!/usr/bin/env bash
# The simulated cluster: nodes have their own names and namespaces, keep their state
# across commands, reach each other on the test network by address and by name, and a
# node taken off the network cannot be reached. Nothing of the cluster outlives it.
set -euo pipefail
cluster=$1 stage=$2
tag="1000.$$$RANDOM"

"$cluster" --stage "$stage" --nodes 3 -- bash -euc '
  tag=$1
  fail() { echo "FAIL: $*" >&2; exit 1; }
  [ "$ZT_NODES" = "1 2 3" ] || fail "node list"
  [ "$ZT_NODE_ADDR_2" = 10.250.0.2 ] || fail "node address"

  # Each command on a node enters all its namespaces: the same ones every time, and
  # none of another node or of the switch.
  for ns in mnt net uts ipc pid; do
    one=$(zt-node 1 readlink /proc/self/ns/$ns)
    [ "$(zt-node 1 readlink /proc/self/ns/$ns)" = "$one" ] || fail "node 1 $ns changes"
    [ "$(zt-node 2 readlink /proc/self/ns/$ns)" != "$one" ] || fail "nodes share $ns"
    [ "$(readlink /proc/self/ns/$ns)" != "$one" ] || fail "node 1 $ns is the switch'"'"'s"
  done

  # Names: each node its own, and every /etc/hosts names them all.
  for k in 1 2 3; do
    [ "$(zt-node $k hostname)" = "node$k" ] || fail "host name of node $k"
    [ "$(zt-node $k cat /etc/hostname)" = "node$k" ] || fail "/etc/hostname of node $k"
  done
  [ "$(zt-node 1 getent hosts node3)" = "10.250.0.3      node3" ] || fail "node 1 resolves node3"
  [ "$(zt-node 3 getent hosts 10.250.0.1)" = "10.250.0.1      node1" ] || fail "node 3 resolves node1"
  [ "$(zt-node 2 getent hosts 127.0.0.1)" = "127.0.0.1       localhost" ] || fail "localhost"

  # State, IPC objects and processes stay on their node, across commands.
  zt-node 1 sh -c "echo one > /var/zt/mark"
  zt-node 2 sh -c "echo two > /var/zt/mark"
  [ "$(zt-node 1 cat /var/zt/mark)" = one ] || fail "node 1 state"
  [ "$(zt-node 2 cat /var/zt/mark)" = two ] || fail "node 2 state"
  zt-node 1 ipcmk -S 1 >/dev/null
  [ "$(zt-node 1 grep -vc "^ *key" /proc/sysvipc/sem)" = 1 ] || fail "semaphore left node 1"
  [ "$(zt-node 2 grep -vc "^ *key" /proc/sysvipc/sem)" = 0 ] || fail "semaphore reached node 2"
  zt-node 1 setsid sleep "$tag" </dev/null >/dev/null 2>&1 &
  for _ in $(seq 3000); do zt-node 1 pgrep -f "sleep $tag" >/dev/null && break; sleep 0.02; done
  zt-node 1 pgrep -f "sleep $tag" >/dev/null || fail "daemon of node 1"
  ! zt-node 2 pgrep -f "sleep $tag" >/dev/null || fail "node 2 sees the processes of node 1"

  serve="
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((\"10.250.0.2\", 7000)); s.listen(); print(\"ready\", flush=True)
c, a = s.accept(); c.sendall(a[0].encode()); c.close()"
  zt-node 2 /usr/bin/python3 -c "$serve" > /tmp/served &
  for _ in $(seq 1200); do grep -q ready /tmp/served 2>/dev/null && break; sleep 0.05; done
  peer=$(zt-node 1 /usr/bin/python3 -c "
import socket; s = socket.create_connection((\"node2\", 7000), 60); print(s.recv(64).decode())")
  [ "$peer" = 10.250.0.1 ] || fail "connection from node 1 seen as $peer"

  ip link set zt-n2 down
  zt-node 1 /usr/bin/python3 -c "
import socket, sys; s = socket.socket(); s.settimeout(1)
try:
    s.connect((\"10.250.0.2\", 7000)); sys.exit(1)
except OSError:
    sys.exit(0)" || fail "node 2 still reachable when down"
' _ "$tag"
if pgrep -f "sleep $tag" >/dev/null; then
  echo "FAIL: a process of node 1 outlived the cluster" >&2
  exit 1
fi
echo "cluster ok"
