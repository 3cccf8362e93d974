# Sourced by cluster scripts: authd (bootstrap mode) on nodes 1 and 2 with the unix
# mechanism configured, each node's public host token in the other's trusted host list.
#   authd_pair HBA_CLIENT [SETUP] [noimport]   SETUP: more shell run on each node first;
#                                             noimport: no token imported (the nodes
#                                             trade them themselves, as a manage request)
# Needs fail() of the caller; leaves the nodes' tokens in token1 and token2.
authd_pair() {
  local client=$1 setup=${2:-true} import=${3:-import} n
  for n in 1 2; do
    zt-node "$n" sh -c "mkdir -p /var/zt/cfg /var/zt/IW/soc /var/zt/IW/run && $setup &&
      printf '1 unix 0x00000001 /usr/sbin/kestiv/lib/mpm/unixmech.so i\n' >/var/zt/cfg/ztsec.cfg &&
      setsid -f /usr/sbin/kestiv/bin/authd -b </dev/null >/tmp/authd.log 2>&1"
  done
  # A first start makes the host keys first (a fraction of a second; the bound is for a
  # machine under heavy load).
  for n in 1 2; do
    for _ in $(seq 450); do
      zt-node "$n" test -S /var/zt/IW/soc/ztcas/server/.quarvelintodmasprek && break
      sleep 0.2
    done
    zt-node "$n" test -S /var/zt/IW/soc/ztcas/server/.quarvelintodmasprek ||
      fail "authd of node $n did not start: $(zt-node "$n" cat /tmp/authd.log)"
  done
  token1=$(zt-node 1 "$client" export)
  token2=$(zt-node 2 "$client" export)
  [ "$import" != noimport ] || return 0
  # shellcheck disable=SC2086
  zt-node 1 "$client" import node2 $token2
  # shellcheck disable=SC2086
  zt-node 2 "$client" import node1 $token1
}
