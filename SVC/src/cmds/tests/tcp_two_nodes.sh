#!/usr/bin/env bash
# The commands over TCP between two nodes of the simulated cluster (run by zt-cluster on
# its switch): a master on node 2 started with -R, and svcls, svcup and svcdown on node 1
# asking it with -R -h node2. With the test stage's pass-through security module on
# both nodes the requests go through the module and are served; node 1 without a
# module it may trust is refused with the security method message.
set -u
B=/usr/sbin/kestiv/bin
MOD=/usr/lib/libsvcsec.so
SECMSG="0513-137 A security method error has occurred; invalid or mismatched methods."
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { case "$1" in *"$2"*) ;; *) fail "$3: no '$2' in: $1" ;; esac; }

# Node 2: a definition and a master started as init starts it, in TCP mode.
zt-node 2 $B/svcadd -s demo -p /bin/sleep -a 600 -u nobody -i /dev/null -o /dev/null -e /dev/null \
  -S -n 15 -f 9 >/dev/null || fail "svcadd on node 2"
zt-node 2 setsid -f sh -c 'exec /sbin/svcmaster -R </dev/null >/dev/null 2>&1'
for _ in $(seq 1 6000); do
  zt-node 2 ss -Hltn 'sport = :6789' | grep -q . && break
  sleep 0.01
done
zt-node 2 ss -Hltn 'sport = :6789' | grep -q . || fail "the master on node 2 does not listen on TCP"

# Runs a command on node 1; sets out and rc.
on1() {
  out=$(zt-node 1 "$@" 2>&1)
  rc=$?
}
status_of_demo() {
  on1 $B/svcls -R -h node2 -s demo
  [ $rc -eq 0 ] || fail "svcls over TCP ended $rc: $out"
  has "$out" "Subsystem         Group            PID     Status" "status heading"
  sed -n 's/^ demo  *\([0-9]*\) *\([a-z]*\)$/\1 \2/p' <<<"$out"
}

# Status, start and stop, each through the module on node 1.
zt-node 1 rm -f /tmp/sec.log
line=$(status_of_demo)
[ "$line" = " inoperative" ] || fail "status before the start: '$line'"
on1 env SVCSEC_LOG=/tmp/sec.log $B/svcup -R -h node2 -s demo
[ $rc -eq 0 ] || fail "svcup over TCP ended $rc: $out"
has "$out" "0513-059 The demo Subsystem has been started. Subsystem PID is " "start"
pid=${out##*PID is }
pid=${pid%.}
[ "$(status_of_demo)" = "$pid active" ] || fail "status after the start: $(status_of_demo)"
zt-node 2 $B/svcls -s demo | grep -q "^ demo  *$pid  *active$" || fail "node 2 does not run demo as $pid"
[ "$(zt-node 1 sort -u /tmp/sec.log | tr '\n' ' ')" = "close connect init read setup write " ] ||
  fail "svcup did not go through the module: $(zt-node 1 cat /tmp/sec.log)"
on1 $B/svcdown -R -h node2 -s demo
[ $rc -eq 0 ] || fail "svcdown over TCP ended $rc: $out"
has "$out" "0513-044 The demo Subsystem was requested to stop." "stop"
for _ in $(seq 1 1200); do
  [ "$(status_of_demo)" = " inoperative" ] && break
  sleep 0.05
done
[ "$(status_of_demo)" = " inoperative" ] || fail "status after the stop: $(status_of_demo)"

# Node 1 with no module it may trust: missing, writable by its group, or not root's.
refused() {
  for cmd in "svcls -R -h node2 -s demo" "svcup -R -h node2 -s demo"; do
    on1 $B/$cmd
    [ $rc -eq 1 ] || fail "$1: $cmd ended $rc: $out"
    [ "$out" = "$SECMSG" ] || fail "$1: $cmd printed: $out"
  done
}
zt-node 1 mv $MOD $MOD.off
refused "no module"
zt-node 1 cp -p $MOD.off $MOD
zt-node 1 chmod g+w $MOD
refused "module writable by its group"
zt-node 1 chmod g-w $MOD
zt-node 1 chown nobody $MOD
refused "module owned by another user"
zt-node 1 chown root $MOD
[ "$(status_of_demo)" = " inoperative" ] || fail "a refused start started demo: $(status_of_demo)"
echo "tcp between two nodes ok"
