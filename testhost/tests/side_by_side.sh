#!/usr/bin/env bash
# Two simulated clusters started at once share nothing: while both run, each writes its
# name into what a cluster might share (the switch's /var/zt-shared and scratch
# directory, its nft table, a node's /usr and /var/zt), listens on the same ports of its
# switch and nodes, and then finds only its own name everywhere; their network
# namespaces differ, and neither may write the stage, which stays as staged.
#   side_by_side.sh ZT_CLUSTER STAGE
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${1:-}" = --in ]; then
  # On the switch of cluster NAME, beside cluster OTHER; RDV is the directory both see.
  name=$2 other=$3 rdv=$4 stage=$5
  wait_file() { # FILE: waits for it while the other cluster may still be starting
    local end=$((SECONDS + 180))
    until [ -e "$1" ]; do
      [ "$SECONDS" -lt "$end" ] || fail "$name: no $1 within 180 s"
      sleep 0.2
    done
  }
  echo "$name" >/var/zt-shared/owner
  echo "$name" >/tmp/.zt-cluster/owner
  nft add table bridge zt
  nft add chain bridge zt cut '{ type filter hook forward priority 0; }'
  nft add rule bridge zt cut iifname zt-n9 drop comment "\"$name\""
  for k in 1 2; do
    zt-node "$k" sh -c "echo $name >/usr/share/zt-side-mark && echo $name >/var/zt/zt-side-mark"
  done
  # The same ports in both clusters: on the switch's loopback and on node 1's address.
  socat TCP-LISTEN:7000,bind=127.0.0.1,reuseaddr,fork SYSTEM:"echo $name" &
  zt-node 1 socat TCP-LISTEN:7000,bind=10.250.0.1,reuseaddr,fork SYSTEM:"echo $name" &
  zt-node 1 socat -u UDP-RECV:4890,bind=10.250.0.1 - >/dev/null &
  readlink /proc/self/ns/net >"$rdv/$name.switch-net"
  zt-node 1 readlink /proc/self/ns/net >"$rdv/$name.node-net"
  for where in switch node; do
    if [ "$where" = switch ]; then run=(); else run=(zt-node 1); fi
    ! "${run[@]}" touch "$stage/zt-side-$name" 2>/dev/null || fail "$name: the $where wrote the stage"
  done
  answer() { # HOST K: what the listener on port 7000 of HOST says (asked from node K, 0: the switch)
    local run=()
    [ "$2" = 0 ] || run=(zt-node "$2")
    "${run[@]}" socat -T 5 - "TCP:$1:7000" </dev/null
  }
  end=$((SECONDS + 60))
  until [ "$(answer 127.0.0.1 0 2>/dev/null)" = "$name" ] && [ "$(answer 10.250.0.1 2 2>/dev/null)" = "$name" ]; do
    [ "$SECONDS" -lt "$end" ] || fail "$name: the listeners do not answer"
    sleep 0.2
  done
  touch "$rdv/$name.ready"
  wait_file "$rdv/$other.ready"

  # Both run: every place holds this cluster's name only.
  [ "$(cat /var/zt-shared/owner)" = "$name" ] || fail "$name: the switch's /var/zt-shared holds $(cat /var/zt-shared/owner)"
  [ "$(cat /tmp/.zt-cluster/owner)" = "$name" ] || fail "$name: the switch's scratch holds $(cat /tmp/.zt-cluster/owner)"
  for k in 1 2; do
    got=$(zt-node "$k" cat /var/zt-shared/owner /usr/share/zt-side-mark /var/zt/zt-side-mark | sort -u)
    [ "$got" = "$name" ] || fail "$name: node $k holds $got"
  done
  rules=$(nft list table bridge zt)
  grep -q "comment \"$name\"" <<<"$rules" && ! grep -q "comment \"$other\"" <<<"$rules" ||
    fail "$name: the switch's nft table: $rules"
  [ "$(answer 127.0.0.1 0)" = "$name" ] || fail "$name: port 7000 of the switch answered for another"
  [ "$(answer 10.250.0.1 2)" = "$name" ] || fail "$name: port 7000 of node 1 answered for another"
  for ns in switch-net node-net; do
    [ "$(cat "$rdv/$name.$ns")" != "$(cat "$rdv/$other.$ns")" ] || fail "$name: the ${ns%-net}'s network namespace is $other's"
  done
  [ "$(cat "$rdv/$name.switch-net")" != "$(cat "$rdv/$name.node-net")" ] || fail "$name: node 1 is on the switch's network"
  touch "$rdv/$name.checked"
  wait_file "$rdv/$other.checked" # neither ends before the other has looked
  exit 0
fi

cluster=$(realpath -e "$1") stage=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd -P)
rdv=$(mktemp -d /tmp/zt-side-XXXXXX)
trap 'rm -rf "$rdv"' EXIT
host_shared=$(ls -A /var/zt-shared 2>/dev/null || true)
pids=()
for pair in "a b" "b a"; do
  read -r name other <<<"$pair"
  # The working directory under /tmp is shared with the switch: the meeting place.
  (cd "$rdv" && exec "$cluster" --stage "$stage" --nodes 2 -- "$here/side_by_side.sh" --in "$name" "$other" "$rdv" "$stage") \
    >"$rdv/$name.out" 2>&1 &
  pids+=($!)
done
rc=0 names=(a b)
for i in 0 1; do
  wait "${pids[$i]}" || { rc=1; echo "--- cluster ${names[$i]}:" >&2; cat "$rdv/${names[$i]}.out" >&2; }
done
[ "$rc" = 0 ] || fail "a cluster failed"
[ -e "$rdv/a.checked" ] && [ -e "$rdv/b.checked" ] || fail "the clusters did not both check"
[ "$(ls -A /var/zt-shared 2>/dev/null || true)" = "$host_shared" ] || fail "/var/zt-shared of this machine changed"
! ls "$stage"/zt-side-* >/dev/null 2>&1 || fail "the stage was written"
echo "side by side ok"
