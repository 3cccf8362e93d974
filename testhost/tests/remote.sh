#!/usr/bin/env bash
# The remote shell and the node tests between two nodes of the simulated cluster (run by
# zt-cluster on its switch): a command reaches node 2 with its words as the caller quoted
# them, its streams and exit status come back whole, and a node off the network fails
# rsh and ping instead of holding them.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
n2=$ZT_NODE_ADDR_2
rsh1() { zt-node 1 /usr/bin/rsh "$@"; }
status() { local rc=0; "$@" </dev/null >/dev/null 2>&1 || rc=$?; echo "$rc"; }
# One word quoted for a POSIX shell: inside single quotes everything is literal.
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

# The command runs on node 2: it sees node 2's files, not node 1's.
zt-node 2 sh -c 'echo two > /var/zt/mark'
[ "$(rsh1 "$n2" cat /var/zt/mark)" = two ] || fail "command did not run on node 2"
[ "$(rsh1 "$n2" ip -4 -o addr show dev eth0 | grep -c "inet $n2/")" = 1 ] || fail "not node 2's network"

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

# Exit statuses come back as the remote shell ends.
while IFS='|' read -r cmd want; do
  got=$(status rsh1 "$n2" "$cmd")
  [ "$got" = "$want" ] || fail "rsh '$cmd' ended $got, not $want"
done <<'EOF'
true|0
exit 7|7
exit 255|255
kill -9 $$|137
zt-no-such-command|127
EOF

# Standard output and standard error stay apart; large and binary output arrives whole;
# standard input is not read, so the command cannot wait on it.
rc=0
rsh1 "$n2" 'echo out; echo err >&2; exit 3' > /tmp/out 2> /tmp/err || rc=$?
[ "$rc" = 3 ] && [ "$(cat /tmp/out)" = out ] && [ "$(cat /tmp/err)" = err ] ||
  fail "streams or status mixed up: $rc '$(cat /tmp/out)' '$(cat /tmp/err)'"
[ "$(rsh1 "$n2" 'head -c 300000 /dev/urandom | tee /tmp/blob' | cksum)" = "$(zt-node 2 cat /tmp/blob | cksum)" ] ||
  fail "binary output changed on the way"
[ "$(echo typed | rsh1 "$n2" cat)" = "" ] || fail "standard input reached node 2"

# Several callers at once each get their own command's output.
for i in 1 2 3 4 5; do rsh1 "$n2" "sleep 0.$i; echo $i" > "/tmp/par$i" & done
wait
for i in 1 2 3 4 5; do [ "$(cat "/tmp/par$i")" = "$i" ] || fail "parallel call $i got '$(cat "/tmp/par$i")'"; done

# The node tests: host accepts numeric addresses, ping needs an answer.
while read -r want cmd; do
  got=$(status zt-node 1 $cmd)
  [ "$got" = "$want" ] || fail "'$cmd' ended $got, not $want"
done <<EOF
0 /usr/bin/host $n2
0 /usr/bin/host ::1
1 /usr/bin/host 10.250.0.256
1 /usr/bin/host node2
0 /usr/sbin/ping -c 1 $n2
0 /usr/sbin/ping -c 1 127.0.0.1
0 /usr/sbin/ping -c 1 ::1
1 /usr/sbin/ping -c 1 10.250.0.9
2 /usr/sbin/ping -c 1 node2
2 /usr/sbin/rshd 127.0.0.1
1 /usr/sbin/rshd 10.250.0.99
EOF

# Node 2 off the network: rsh and ping fail (and end), host still takes the address;
# back on, rsh works again.
ip link set zt-n2 down
[ "$(status rsh1 "$n2" true)" != 0 ] || fail "rsh reached node 2 while it was down"
[ "$(status zt-node 1 /usr/sbin/ping -c 1 "$n2")" = 1 ] || fail "ping answered for node 2 while it was down"
[ "$(status zt-node 1 /usr/bin/host "$n2")" = 0 ] || fail "host refused a valid address"
ip link set zt-n2 up
[ "$(rsh1 "$n2" cat /var/zt/mark)" = two ] || fail "rsh did not come back with node 2"
echo "remote ok"
