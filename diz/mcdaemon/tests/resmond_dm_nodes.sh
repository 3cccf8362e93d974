# shellcheck shell=bash disable=SC2154  # fail, run, dizcdb, ip1 and ip2 are the caller's
# Sourced by the scripts of a management domain on two nodes (resmond_dm.sh, the
# daemon's peer benchmark) under testhost/zt-cluster --nodes 2, after they set fail, run
# (tools/run), dizcdb, ip1 and ip2: node 1 is the management server (ztdiz.isdd, a
# managed node table naming node 2), node 2 its managed node (a control point table
# naming node 1) with testrm and the resources R1 to R3; both daemons started (with
# dm_resmond_args, the trace levels "-d pci=2,rcv=2" unless set), node 2 shown up (I) on
# node 1. start_daemon K and wait_state LETTER stay for the caller.
: "${dm_resmond_args=-d pci=2,rcv=2}"

# Each node: its identifier, the cluster IW, its master.
for k in 1 2; do
  zt-node "$k" sh -c "mkdir -p /var/zt/IW/cfg /var/zt/cfg && echo IW >/var/zt/cfg/current_cluster &&
    echo '$k node$k node$k IW IW' >/var/zt/IW/cfg/nodedef.cfg &&
    printf '%016x\n' $((0xd0 + k)) | tee /etc/zt_node_id >/var/zt/cfg/zt_node_id &&
    setsid -f sh -c 'exec /sbin/svcmaster </dev/null >/dev/null 2>&1'"
done
for k in 1 2; do
  for _ in $(seq 300); do
    zt-node "$k" test -S /dev/SVC && break
    sleep 0.2
  done
  zt-node "$k" test -S /dev/SVC || fail "no master on node $k"
done

# The tables, written by the daemon-information library (ditable) before the daemons
# start: node 1 serves node 2; node 2 names node 1 as its control point.
ditable=/usr/lib/zt-test/ditable
zt-node 1 sh -c "$ditable setdd >/dev/null && $ditable set mn 0x00000000000000d2/node2key/node2/$ip2" |
  grep -qx 'rc=0' || fail "node 1's table"
zt-node 2 sh -c "$ditable set mcp 0x00000000000000d1/node1key/node2/$ip1" | grep -qx 'rc=0' ||
  fail "node 2's table"
# A local client's identity names its node by identifier: node 2 lets node 1's root in.
for k in 1 2; do
  zt-node "$k" sh -c "$dizcdb mkcdb /usr/lib/zt-test/cdb/test.json /var/zt/IW/cfg/mc.cdb &&
    printf 'DEFAULT\\n root@LOCALHOST * rwa\\n root@0x00000000000000d1 * rwa\\n' >/var/zt/cfg/ztdiz.acls &&
    chmod 0644 /var/zt/cfg/ztdiz.acls" || fail "node $k's class database"
done
zt-node 2 sh -c "mkdir -p /usr/sbin/kestiv/cfg/rmdefs && cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/ &&
  printf 'R1 1\nR2 2\nR3 3\n' >/var/zt/cfg/testrm.resources && chmod 0644 /var/zt/cfg/testrm.resources"

start_daemon() { # K
  zt-node "$1" env RESMOND_ARGS="$dm_resmond_args" "$run" --resmond >/dev/null || fail "tools/run --resmond on node $1"
}
# Node 2's state in node 1's request 262: I (up) or O (down), within a minute.
wait_state() { # LETTER
  for _ in $(seq 600); do
    zt-node 1 /usr/sbin/kestiv/bin/svcreq262 -s ztdiz 2>/dev/null | grep -q "^ *$1 .* node2\$" && return 0
    sleep 0.1
  done
  fail "node 2 not $1 on node 1: $(zt-node 1 /usr/sbin/kestiv/bin/svcreq262 -s ztdiz 2>&1)"
}

start_daemon 1
start_daemon 2
for _ in $(seq 300); do
  zt-node 1 test -S /var/zt/IW/soc/mc/clsrv && zt-node 2 test -S /run/testrm.ctl && break
  sleep 0.2
done
zt-node 2 test -S /run/testrm.ctl || fail "testrm did not start on node 2: $(zt-node 2 tail -5 /var/zt/IW/log/mc/default)"
wait_state I
