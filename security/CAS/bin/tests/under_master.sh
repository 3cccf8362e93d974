#!/usr/bin/env bash
# authd as a subsystem of the controller master (run on a harnessed host): started by
# svcup, it takes the controller's exclusive lock and serves; a second start under the
# master is refused by the lock; svcdown stops it through its stop sequence.
. "$(dirname "$0")/../../../../testhost/zt-harness.sh" || exit 1
require_harness "/var/zt, /etc/svcdb and /dev/SVC"
set -u
B=/usr/sbin/kestiv/bin
fail() { echo "FAIL: $*" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd -P)

mkdir -p /var/zt/IW/soc /var/zt/IW/run /var/zt/cfg
printf 'HBA_KEYGEN_METHOD = RSA512\n' > /var/zt/cfg/authd.cfg
# The master as init starts it: a child of process 1, leading a session of its own.
rmdir /dev/SVC 2>/dev/null || true
(setsid /sbin/svcmaster </dev/null >/dev/null 2>&1 &)
# Ready when it has made both its sockets (the bounds of these waits only stop a hang).
for _ in $(seq 1 3000); do [ -S /dev/SVC ] && [ -d /dev/.SVC-unix ] && break; sleep 0.01; done
[ -S /dev/SVC ] && [ -d /dev/.SVC-unix ] || fail "the master did not start"
master=$(ps -o pid= --ppid 1 -o comm= | awk '$2 == "svcmaster" {print $1}')
[ -n "$master" ] || fail "no master under process 1"
trap 'kill -TERM $master 2>/dev/null' EXIT

$B/svcadd -s authd -p $B/authd -u 0 -S -n 15 -f 9 -i /dev/null -o /tmp/authd.out -e /tmp/authd.err \
  >/dev/null || fail "svcadd"
$B/svcadd -s authd2 -p $B/authd -u 0 -S -n 15 -f 9 -i /dev/null -o /tmp/authd2.out -e /tmp/authd2.err \
  >/dev/null || fail "svcadd authd2"
$B/svcup -s authd >/dev/null || fail "svcup"
answer=""
for _ in $(seq 1 600); do
  answer=$(/usr/bin/python3 "$here/cas_ref.py" send cais setu 2>/dev/null) && [ "$answer" = "100 0 " ] && break
  sleep 0.1
done
[ "$answer" = "100 0 " ] || fail "authd under the master does not answer: '$answer' $(cat /tmp/authd.err)"
pid=$($B/svcls -s authd | awk 'NR == 2 {print $2}')
[ -n "$pid" ] && [ "$(readlink /proc/$pid/cwd)" = / ] || fail "a controller subsystem runs in /"
[ "$(awk '{print $4}' /proc/$pid/stat)" = "$master" ] || fail "the master's child"

# A second instance under the master: the exclusive lock refuses it (exit 1).
$B/svcup -s authd2 >/dev/null
for _ in $(seq 1 600); do $B/svcls -s authd2 | grep -q inoperative && break; sleep 0.1; done
$B/svcls -s authd2 | grep -q inoperative || fail "a second authd under the master: $($B/svcls -s authd2)"
[ "$(/usr/bin/python3 "$here/cas_ref.py" send cais setu)" = "100 0 " ] || fail "the first stopped serving"

$B/svcdown -s authd >/dev/null || fail "svcdown"
for _ in $(seq 1 1200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && fail "authd did not stop"
[ -e /var/zt/IW/soc/ztcas/server/.quarvelintodmasprek ] && fail "the socket is still there"
echo "under the master ok"
