#!/usr/bin/env bash
# librezazid on a harnessed node, as a Java program uses it:
#  - daemon: resmond under the node's master (tools/run --resmond) with testrm serving
#    TestClass's R1 (Value 5) and R2 (7); JavaMcTest's synchronous and asynchronous
#    natives, holders, callbacks, completions and exceptions, its enumerate checked
#    against the node's command-line client (resquery where the stage has it, else the
#    client library's mcprobe, which shows each handle's id1 word); the debug switch's
#    trace lines on its standard output;
#  - heap: 100,000 synchronous queries and frees, the native heap in use within 64 KB;
#  - peer: resmond stopped, dizpeer on the node's socket sends a class event.
#   java_mc.sh JAVA TESTMECH_SO
set -euo pipefail
java=$1 testmech=$2
here=${JAVA_MC_HERE:-$(cd "$(dirname "$0")" && pwd)}
root=$(cd "$here/../.." && pwd)
bin=/usr/sbin/kestiv/bin
work=$(mktemp -d)
peer_pid=""
cleanup() {
  [ -z "$peer_pid" ] || { kill "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
jrun() { # [-XOPTION...] MODE ARG...: JavaMcTest on the staged jars and libraries
  local opts=()
  while [[ "$1" == -X* ]]; do opts+=("$1"); shift; done
  "$here/java_run.sh" /usr/lib/librezazid.so -- "$java" "${opts[@]}" \
    -Djava.library.path=/usr/lib:/usr/lib/zt-test/java \
    -cp /usr/lib/zt-test/java/dizjava.jar:/usr/lib/zt-test/java/zt_jnitests.jar JavaMcTest "$@"
}
# The counts line of a run, and its exit status.
judge() { # NAME OUTPUT STATUS
  grep -E '^[0-9]+ passed, [0-9]+ failed$' <<<"$2" | tail -1 | sed "s/^/$1: /"
  [ "$3" = 0 ] && grep -Eq '^[0-9]+ passed, 0 failed$' <<<"$2" || { echo "$2"; fail "$1"; }
}

# ---- daemon -----------------------------------------------------------------------------
# The node's master as tools/run starts it, then the daemon with testrm.
setsid -f sh -c 'echo $$ >/run/svcmaster.pid; exec /sbin/svcmaster </dev/null >/dev/null 2>&1'
for _ in $(seq 600); do
  [ -S /dev/SVC ] && [ -d /dev/.SVC-unix ] && break
  sleep 0.05
done
[ -S /dev/SVC ] || fail "svcmaster does not listen"
mkdir -p /usr/sbin/kestiv/cfg/rmdefs /var/zt/cfg /var/zt/IW/cfg
cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/
printf 'R1 5\nR2 7\n' >/var/zt/cfg/testrm.resources
# Bump asks for the action permission a, which root's list grants (the test database's
# Bump asks for none, which no entry grants).
python3 -c "import json; d = json.load(open('/usr/lib/zt-test/cdb/test.json'))
d['classes'][0]['actions'][0]['permissions'] = 0x100
json.dump(d, open('$work/test.json', 'w'))"
/usr/lib/zt-test/dizcdb mkcdb "$work/test.json" /var/zt/IW/cfg/mc.cdb || fail "dizcdb mkcdb"
printf 'DEFAULT\n root@LOCALHOST * rwa\n' >/var/zt/cfg/ztdiz.acls
chmod 0644 /var/zt/cfg/testrm.resources /var/zt/cfg/ztdiz.acls
"$root/tools/run" --resmond || fail "tools/run --resmond"
for _ in $(seq 300); do
  /usr/lib/zt-test/mcprobe start2 local -- enum-bp TestClass - 2>/dev/null | grep -q 'handles:2 ' &&
    [ -S /run/testrm.ctl ] && break
  sleep 0.2
done
[ -S /run/testrm.ctl ] || fail "testrm did not start: $(tail -5 /var/zt/IW/log/mc/default 2>/dev/null)"

# TestClass's handles as the node's other client lists them.
if [ -x "$bin/resquery" ]; then
  listed=$("$bin/resquery" -s 'TestClass::') || fail "resquery: $listed"
  # "0xLLLL 0xHHHH 0xW1 0xW2 0xW3 0xW4": the header's low half (class id, flags), its high
  # half (location), then the four id words.
  expect=$(awk '{ printf "%s%s:%s:%s:%s:%s\n", substr($2, 3), substr($1, 3), substr($3, 3), substr($4, 3),
                 substr($5, 3), substr($6, 3) }' <<<"$listed")
else
  listed=$(/usr/lib/zt-test/mcprobe start2 local -- query-p-select-bp TestClass - Name) || fail "mcprobe: $listed"
  expect=$(sed -n 's/^record=errnum:0 handle:\([0-9]*\) .*/\1/p' <<<"$listed" | xargs printf '%08x\n')
fi
[ "$(wc -l <<<"$expect")" = 2 ] || fail "the node's client listed: $listed"
echo "the node's client lists:" $expect

rc=0
out=$(jrun daemon $expect 2>&1) || rc=$?
judge daemon "$out" $rc
# The debug switch: the session start's trace lines, the handle in its full width.
session=$(sed -n 's/^debug session //p' <<<"$out")
for line in "In JNI startSession function" "Back in JNI startSession with rc = 0" \
            "In startSession - session handle = $session"; do
  grep -qxF "$line" <<<"$out" || fail "no debug line \"$line\" in: $(grep -v '^FAIL' <<<"$out" | tail -20)"
done
[ "$(grep -c '^In JNI' <<<"$out")" = 1 ] || fail "trace lines while the switch was off: $(grep '^In JNI' <<<"$out")"

# ---- heap -------------------------------------------------------------------------------
# Without the JIT compiler, whose threads' allocations would blur the figure.
rc=0
out=$(jrun -Xint heap 2>&1) || rc=$?
grep '^native heap' <<<"$out" || true
judge heap "$out" $rc

# ---- peer -------------------------------------------------------------------------------
"$bin/svcdown" -s ztdiz >/dev/null || fail "svcdown"
for _ in $(seq 300); do
  "$bin/svcls" -s ztdiz | grep -q inoperative && break
  sleep 0.2
done
echo "1 testmech 9 $testmech i" >/var/zt/cfg/ztsec.cfg
export ZT_SEC_CONFIG=/var/zt/cfg/ztsec.cfg
printf 'register\nevents 1\ndone\n' >"$work/scenario"
/usr/bin/python3 /usr/lib/zt-test/dizpeer --scenario "$work/scenario" >"$work/peer.log" 2>&1 &
peer_pid=$!
for _ in $(seq 300); do
  grep -q listening "$work/peer.log" && break
  kill -0 "$peer_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q listening "$work/peer.log" || fail "dizpeer did not start: $(cat "$work/peer.log")"
rc=0
out=$(jrun peer 2>&1) || rc=$?
judge peer "$out" $rc
grep -q "code=$((0x44000005)) " "$work/peer.log" || fail "dizpeer saw no class registration: $(cat "$work/peer.log")"
echo "java_mc: passed"
