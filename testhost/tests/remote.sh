#!/usr/bin/env bash
# Debian's remote shell, name lookup and ping between two nodes of the simulated cluster
# (run by zt-cluster on its switch), as the failure data commands use them: a command
# line quoted by the caller reaches node 2 and meets one shell there, its output comes
# back whole, only root of a test node gets in as root, names and addresses answer at
# once from the nodes' /etc/hosts, and a node off the network fails rsh and ping.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
n2=$ZT_NODE_ADDR_2
rsh1() { zt-node 1 /usr/bin/rsh "$@"; }
status() { local rc=0; "$@" </dev/null >/dev/null 2>&1 || rc=$?; echo "$rc"; }
# One word quoted for a POSIX shell: inside single quotes everything is literal.
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# The command runs on node 2, by address and by name: node 2's files and network.
zt-node 2 sh -c 'echo two > /var/zt/mark'
[ "$(rsh1 "$n2" cat /var/zt/mark)" = two ] || fail "command did not run on node 2"
[ "$(rsh1 node2 hostname)" = node2 ] || fail "rsh by name"
[ "$(rsh1 "$n2" ip -4 -o addr show dev eth0 | grep -c "inet $n2/")" = 1 ] || fail "not node 2's network"
[ "$(rsh1 "$n2" id -u)" = 0 ] || fail "root of node 1 is not root on node 2"

# Each word arrives intact when the caller quotes it; nothing is interpreted twice.
words=("a b" "it's" '$HOME' 'x;y' '"dq"' '*' 'back\slash' '$(touch /tmp/pwned)' '`touch /tmp/pwned`'
       '' $'tab\there' $'new\nline' '&&' '|' '> /tmp/pwned' '~' '#' '-n' "'" '\' '$((1+1))')
quoted=()
for w in "${words[@]}"; do quoted+=("$(q "$w")"); done
printf '<%s>\n' "${words[@]}" > /tmp/want
rsh1 "$n2" printf "$(q '<%s>\n')" "${quoted[@]}" > /tmp/got
cmp -s /tmp/want /tmp/got || { diff /tmp/want /tmp/got >&2; fail "quoted words changed on the way"; }
zt-node 2 test ! -e /tmp/pwned || fail "a quoted word was run on node 2"
zt-node 1 test ! -e /tmp/pwned || fail "a quoted word was run on node 1"

# The remote shell interprets unquoted text once; the caller's environment stays behind,
# and leading assignments set the command's.
[ "$(rsh1 "$n2" 'echo $((6*7))')" = 42 ] || fail "remote shell did not see the text"
[ "$(rsh1 "$n2" echo "$(q '$((6*7))')")" = '$((6*7))' ] || fail "quoted text was expanded"
[ "$(ZT_LEAK=yes rsh1 "$n2" 'echo "[$ZT_LEAK]"')" = "[]" ] || fail "caller's environment reached node 2"
[ "$(rsh1 "$n2" LC_ALL=C sh -c "$(q 'echo "$LC_ALL"')")" = C ] || fail "leading assignment lost"

# Large and binary output arrives whole; standard input goes to the command, so one
# from /dev/null ends at once.
[ "$(rsh1 "$n2" 'head -c 300000 /dev/urandom | tee /tmp/blob' | cksum)" = "$(zt-node 2 cat /tmp/blob | cksum)" ] ||
  fail "binary output changed on the way"
[ "$(echo typed | rsh1 "$n2" cat)" = typed ] || fail "standard input did not reach node 2"
[ "$(rsh1 "$n2" cat </dev/null)" = "" ] || fail "an empty standard input"

# Several callers at once each get their own command's output.
for i in 1 2 3 4 5; do rsh1 "$n2" "sleep 0.$i; echo $i" > "/tmp/par$i" & done
wait
for i in 1 2 3 4 5; do [ "$(cat "/tmp/par$i")" = "$i" ] || fail "parallel call $i got '$(cat "/tmp/par$i")'"; done

# Trust: root of a test node is root on another, nobody else is. (The exit status of rsh
# says only whether it reached rshd, so the output tells.)
[ "$(rsh1 -l nobody "$n2" id -u 2>&1)" != 65534 ] || fail "root of node 1 became nobody on node 2"
[ "$(zt-node 1 setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/rsh -l root "$n2" id -u 2>&1)" != 0 ] ||
  fail "nobody of node 1 became root on node 2"

# Name lookup: addresses and names of the nodes answer, unknown ones fail, all at once
# (the bound only catches a lookup left waiting for a name server).
while read -r want arg answer; do
  got=0
  out=$(zt-node 1 timeout 60 /usr/bin/host "$arg" 2>&1) || got=$?
  [ "$got" = "$want" ] || fail "host $arg ended $got, not $want: $out"
  [ "$answer" = - ] || grep -qF "$answer" <<<"$out" || fail "host $arg: $out"
done <<EOF
0 $n2 pointer node2.
0 node2 node2 has address $n2
0 127.0.0.1 pointer localhost.
1 10.250.0.9 NXDOMAIN
1 node9 NXDOMAIN
1 192.0.2.1 -
1 10.250.0.256 -
EOF

# ping as the commands run it (/usr/sbin/ping, Debian's ping): a node answers, an
# address without a node does not.
while read -r want addr; do
  got=$(status zt-node 1 /usr/sbin/ping -c 1 "$addr")
  [ "$got" = "$want" ] || fail "ping $addr ended $got, not $want"
done <<EOF
0 $n2
0 node2
0 127.0.0.1
1 10.250.0.9
EOF

# Node 2 off the network: rsh and ping fail, the name still answers; back on, rsh works
# again. Node 1 forgets node 2's hardware address, as after a while without it: a
# remembered one would leave rsh waiting for TCP to give up.
ip link set zt-n2 down
zt-node 1 ip neigh flush to "$n2"
[ "$(status rsh1 "$n2" true)" = 1 ] || fail "rsh reached node 2 while it was down"
[ "$(status zt-node 1 /usr/sbin/ping -c 1 "$n2")" = 1 ] || fail "ping answered for node 2 while it was down"
[ "$(status zt-node 1 /usr/bin/host "$n2")" = 0 ] || fail "host lost node 2's name"
ip link set zt-n2 up
[ "$(rsh1 "$n2" cat /var/zt/mark)" = two ] || fail "rsh did not come back with node 2"
echo "remote ok"
