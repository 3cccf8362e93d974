#!/usr/bin/env bash
# fdreport across two nodes of the simulated cluster (run by zt-cluster on its switch):
# a chain of identifiers recorded on node 1 is reported on node 2 through the remote
# shell, and once node 1 is off the network, node 2 says that it cannot be contacted.
# The remote shell ends with status 0 even where the remote program failed: a failed
# step on node 1 must still count as failed on node 2.
set -u
B=/usr/sbin/kestiv/bin
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { case "$1" in *"$2"*) ;; *) fail "$3: no '$2' in: $1" ;; esac; }

# A script on node 1 records two incidents, the second following from the first.
ids=$(zt-node 1 bash -c '
  B=/usr/sbin/kestiv/bin
  for kv in $($B/fdinit -sc -n $$ -p nodescript); do export "$kv"; done
  first=$($B/fdpush -c app.cat -m 1 -n 1 -r res -s a.sh -v 1 -l app -p 1 -d "on node one" \
          "Node one lost its disk")
  first=${first#2615-000 }
  second=$($B/fdpush -a "$first" -c app.cat -m 1 -n 2 -r res -s a.sh -v 1 -l app -p 2 \
           -d "it'\''s gone" "Service stopped: \$(touch /tmp/pwned)")
  echo "$first ${second#2615-000 }"')
read -r id1 id2 <<<"$ids"
[ ${#id1} -eq 42 ] && [ ${#id2} -eq 42 ] || fail "no identifiers from node 1: $ids"

decoded=$(zt-node 2 $B/fddecode "$id2")
has "$decoded" $'Internet\n\taddress:\n\t\t '"$ZT_NODE_ADDR_1" "decoded on node 2"

report=$(zt-node 2 env LANG=C "LC_MESSAGES=C" $B/fdreport -a "$id2")
rc=$?
[ $rc -eq 0 ] || fail "fdreport on node 2 ended $rc: $report"
blocks=$(sed -n 's/^fdreport Status: Information for //p' <<<"$report" | tr '\n' ' ')
[ "$blocks" = "$id2 $id1 " ] || fail "report blocks: $blocks"
has "$report" "Node one lost its disk" "first record"
has "$report" 'Service stopped: $(touch /tmp/pwned)' "second record"
has "$report" "Process Name: nodescript" "record of node 1"
has "$report" "End of report for First Failure Data Capture" "end line"
zt-node 1 test ! -e /tmp/pwned || fail "a recorded text was run on node 1"

# Through the remote shell the report reads the same lines as on the recording node.
for a in -a ""; do
  here=$(zt-node 1 env LANG=C "LC_MESSAGES=C" $B/fdreport $a "$id2")
  there=$(zt-node 2 env LANG=C "LC_MESSAGES=C" $B/fdreport $a "$id2")
  [ "$here" = "$there" ] || fail "report $a on node 2 differs from node 1's:"$'\n'"$there"$'\n'"$here"
done

# The remote shell daemon (inetd) serves 256 connections a minute, then stops the service
# for minutes: a report takes one connection for each stack record of the other node (both
# of its runs share it), so that reports in a row stay within the daemon's bound.
zt-node 1 bash -c 'mkdir -p /usr/local/sbin && printf "#!/bin/sh\necho >>/var/tmp/rsh-connections\nexec /usr/sbin/in.rshd \"\$@\"\n" >/usr/local/sbin/rshd-counted &&
  chmod 755 /usr/local/sbin/rshd-counted && sed -i "s|/usr/sbin/in.rshd|/usr/local/sbin/rshd-counted|" /etc/inetd.conf &&
  : >/var/tmp/rsh-connections && kill -HUP "$(cat /run/inetd.pid)"'
sleep 1
report=$(zt-node 2 env LANG=C $B/fdreport -a "$id2")
[ $? -eq 0 ] || fail "fdreport through the counted remote shell: $report"
connections=$(zt-node 1 sh -c 'wc -l </var/tmp/rsh-connections')
[ "$connections" -eq 2 ] || fail "a report of two stack records took $connections remote shell connections"

# Hostile locale settings, all at once: each is led to the remote programs quoted, and
# together, quoted, they are longer than the remote shell daemon takes a command. The
# report still comes whole, and nothing in them is run on node 1.
q=$(printf "'%.0s" $(seq 60))
hostile=("LANG=$q\$(touch /tmp/pwned)" "LC_TIME=$q" "LC_NUMERIC=$q"$'\n'"x"
         "LC_MESSAGES=\`touch /tmp/pwned\`$q")
for a in -a ""; do
  report=$(zt-node 2 env "${hostile[@]}" $B/fdreport $a "$id2")
  rc=$?
  [ $rc -eq 0 ] || fail "fdreport $a with hostile locale settings ended $rc: $report"
  blocks=$(sed -n 's/^fdreport Status: Information for //p' <<<"$report" | tr '\n' ' ')
  [ "$blocks" = "$id2 $id1 " ] || fail "report blocks with hostile locale settings: $blocks"
done
zt-node 1 test ! -e /tmp/pwned || fail "a locale setting was run on node 1"

# Ends with the first identifier's "cannot obtain" line and status 27.
cannot() {
  local out rc
  out=$(zt-node 2 $B/fdreport "$id2" 2>/dev/null)
  rc=$?
  [ $rc -eq 27 ] || fail "$1: fdreport ended $rc: $out"
  has "$out" $'Cannot obtain any information for First Failure\n\t Data Capture Failure Identifier '"$id2" "$1"
  case "$out" in *"End of report"* | *"Service stopped"*) fail "$1: reported: $out" ;; esac
}

# Node 1 refuses node 2: the remote shell says so on its output, and ends with 0.
zt-node 1 mv /root/.rhosts /root/.rhosts.off
cannot "remote shell refused"
zt-node 1 mv /root/.rhosts.off /root/.rhosts

# Node 1 off the network: the node test fails before anything is run there.
ip link set zt-n1 down
err=$(zt-node 2 $B/fdreport "$id2" 2>&1 >/dev/null)
rc=$?
ip link set zt-n1 up
[ $rc -eq 27 ] || fail "fdreport with node 1 down ended $rc"
has "$err" "2615-856 fdreport Status" "node down"
has "$err" $'following Internet address:\n\t\t '"$ZT_NODE_ADDR_1" "node down"

# The stack gone from node 1: fdstackview fails there.
zt-node 1 bash -c 'rm -f /var/adm/ffdc/stacks/*'
cannot "stack missing on node 1"
echo "two nodes ok"
