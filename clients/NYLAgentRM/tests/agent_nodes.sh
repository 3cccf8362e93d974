# shellcheck shell=bash disable=SC2154,SC2034  # fail, run, client and thl_names are the caller's; id1, id2 and token1, token2 are its
# Sourced by the cluster scripts of a management server and its managed node under
# testhost/zt-cluster --nodes 2 (agent_cluster.sh; the domain server's cluster test shares
# it), after they set fail, run (tools/run), client (hba_client) and thl_names:
#  - each node: its identifier 0x00000000000000d<K>, the cluster IW, its node definition
#    and its master; authd with the unix mechanism (authd_pair), no host token imported:
#    the manage request trades them; tokens in token1 and token2;
#  - node 1, the server: with agent_server=standin (the default) nodeauth_standin serves
#    QOR.NodeAuthenticate and QOR.ManagedNode (its staged nodeauth.mdef as the definition
#    of QOR.DomainRM) under an access list letting an unauthenticated client (UNAUTHENT)
#    run QOR.NodeAuthenticate's actions, as a server lets a node that is not managed yet
#    ask; its calls are in node 1's /run/nodeauth.calls. With agent_server=installed the
#    installed QOR.DomainRMd does (its subsystem QOR.DomainRM, defined by tools/run), the
#    stand-in's program and definition removed from node 1, the access list granting
#    root alone (the server writes its class's stanza itself);
#    With agent_console_level=0 node 1's QOR.NodeAuthenticate is the test stage's
#    definition without "RequestNodeManagement" (a console of the level before the manage
#    request, enrolled by the key trade);
#  - resmond -r on both (tools/run --resmond with RESMOND_ARGS=-r), listening on TCP.
# wait_for S CMD... runs CMD until it succeeds, at most S seconds.
# thl_host NAME THL PKF prints what thl_names (the caller's) reads of the records of NAME
# alone in the trusted host list THL against the public key file PKF.
: "${agent_server=standin}"
id1=00000000000000d1 id2=00000000000000d2

# shellcheck source-path=SCRIPTDIR source=../../../security/MPM/unixmech/tests/authd_pair.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../../security/MPM/unixmech/tests/authd_pair.sh"
authd_pair "$client" "mkdir -p /var/zt/IW/cfg && echo IW >/var/zt/cfg/current_cluster &&
  k=\$(hostname | tr -dc 0-9) && echo \"\$k node\$k node\$k IW IW\" >/var/zt/IW/cfg/nodedef.cfg &&
  printf '%016x\n' \$((0xd0 + k)) | tee /etc/zt_node_id >/var/zt/cfg/zt_node_id" noimport

case $agent_server in
standin)
  zt-node 1 sh -c "mkdir -p /usr/sbin/kestiv/cfg/rmdefs &&
    printf 'QOR.NodeAuthenticate\n UNAUTHENT * rwa\n root@LOCALHOST * rwa\nDEFAULT\n root@LOCALHOST * rwa\n LOCALHOST * r\n' \
      >/var/zt/cfg/ztdiz.acls && chmod 0644 /var/zt/cfg/ztdiz.acls &&
    install -m 0644 /usr/lib/zt-test/cdb/nodeauth.mdef /usr/sbin/kestiv/cfg/rmdefs/QOR.DomainRM.mdef &&
    rm -f /run/nodeauth.calls /run/nodeauth.ctl /run/nodeauth.key" || fail "node 1's stand-in server"
  if [ "${agent_console_level:-1}" = 0 ]; then
    zt-node 1 install -m 0644 /usr/lib/zt-test/cdb/level0/QOR.NodeAuthenticate.cdef \
      /usr/sbin/kestiv/cfg/rmdefs/QOR.NodeAuthenticate.cdef || fail "node 1's level 0 class definition"
  fi
  ;;
installed)
  zt-node 1 sh -c "test -x /usr/sbin/kestiv/bin/QOR.DomainRMd &&
    rm -f /usr/lib/zt-test/nodeauth_standin /usr/lib/zt-test/cdb/nodeauth.mdef &&
    printf 'DEFAULT\n root@LOCALHOST * rwa\n LOCALHOST * r\n' >/var/zt/cfg/ztdiz.acls &&
    chmod 0644 /var/zt/cfg/ztdiz.acls" || fail "node 1's server"
  ;;
*) fail "agent_server is standin or installed, not $agent_server" ;;
esac
for k in 1 2; do
  zt-node "$k" sh -c "setsid -f sh -c 'exec /sbin/svcmaster </dev/null >/dev/null 2>&1'"
done
for k in 1 2; do
  for _ in $(seq 300); do
    zt-node "$k" test -S /dev/SVC && break
    sleep 0.2
  done
  zt-node "$k" test -S /dev/SVC || fail "no master on node $k"
done
for k in 1 2; do
  zt-node "$k" env RESMOND_ARGS="-r${agent_resmond_args:+ $agent_resmond_args}" "$run" --resmond >/dev/null ||
    fail "tools/run --resmond on node $k"
done
for k in 1 2; do
  for _ in $(seq 300); do
    zt-node "$k" ss -Hltn 'sport = :6790' | grep -q . && break
    sleep 0.2
  done
  zt-node "$k" ss -Hltn 'sport = :6790' | grep -q . || fail "resmond of node $k does not listen on TCP"
done

thl_host() { # NAME THL PKF
  # The list's record layout: big-endian slot size, then the name at 28 behind seven words.
  python3 -c 'import struct, sys
d = open(sys.argv[2], "rb").read(); out = b""; at = 0
while at + 28 <= len(d):
    size, namelen = struct.unpack(">I", d[at:at + 4])[0], struct.unpack(">I", d[at + 24:at + 28])[0]
    if size < 28: break
    if d[at + 28:at + 28 + namelen] == sys.argv[1].encode(): out += d[at:at + size]
    at += size
open(sys.argv[2] + "." + sys.argv[1], "wb").write(out)' "$1" "$2"
  python3 "$thl_names" "$2.$1" "$3"
}

wait_for() { # S CMD...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.5
  done
}
