# shellcheck shell=bash disable=SC2154,SC2034  # fail, run and client are the caller's; id1, id2 and token1, token2 are its
# Sourced by the cluster scripts of a management server and its managed node under
# testhost/zt-cluster --nodes 2 (agent_cluster.sh; the domain server's cluster test shares
# it), after they set fail, run (tools/run) and client (hba_client):
#  - each node: its identifier 0x00000000000000d<K>, the cluster IW, its node definition
#    and its master; authd with the unix mechanism (authd_pair), no host token imported:
#    the manage request trades them; tokens in token1 and token2;
#  - node 1, the server: with agent_server=standin (the default) nodeauth_standin serves
#    QOR.NodeAuthenticate and QOR.ManagedNode (its staged nodeauth.mdef as the definition
#    of QOR.DomainRM); with agent_server=installed the installed QOR.DomainRMd does; an
#    access list letting an unauthenticated client (UNAUTHENT) run QOR.NodeAuthenticate's
#    actions, as a server lets a node that is not managed yet ask;
#  - resmond -r on both (tools/run --resmond with RESMOND_ARGS=-r), listening on TCP.
# The stand-in's calls are in node 1's /run/nodeauth.calls.
: "${agent_server=standin}"
id1=00000000000000d1 id2=00000000000000d2

# shellcheck source-path=SCRIPTDIR source=../../../security/MPM/unixmech/tests/authd_pair.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../../security/MPM/unixmech/tests/authd_pair.sh"
authd_pair "$client" "mkdir -p /var/zt/IW/cfg && echo IW >/var/zt/cfg/current_cluster &&
  k=\$(hostname | tr -dc 0-9) && echo \"\$k node\$k node\$k IW IW\" >/var/zt/IW/cfg/nodedef.cfg &&
  printf '%016x\n' \$((0xd0 + k)) | tee /etc/zt_node_id >/var/zt/cfg/zt_node_id" noimport

zt-node 1 sh -c "mkdir -p /usr/sbin/kestiv/cfg/rmdefs &&
  printf 'QOR.NodeAuthenticate\n UNAUTHENT * rwa\n root@LOCALHOST * rwa\nDEFAULT\n root@LOCALHOST * rwa\n LOCALHOST * r\n' \
    >/var/zt/cfg/ztdiz.acls && chmod 0644 /var/zt/cfg/ztdiz.acls" || fail "node 1's access list"
if [ "$agent_server" = standin ]; then
  zt-node 1 sh -c "install -m 0644 /usr/lib/zt-test/cdb/nodeauth.mdef /usr/sbin/kestiv/cfg/rmdefs/QOR.DomainRM.mdef &&
    rm -f /run/nodeauth.calls /run/nodeauth.ctl /run/nodeauth.key" || fail "the stand-in's definition"
fi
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
