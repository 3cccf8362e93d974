#!/usr/bin/env bash
# The DIZ command-line tools on a node of the harness, against resmond and testrm (the test
# database's TestClass) as tools/run starts them: the node's master as init starts it,
# TestRM.mdef copied, testrm.resources written, tools/run --resmond (with its message
# trace). Each row compares a command's standard output, standard error and exit status
# with the expected ones, byte for byte; the phase-1 rows run before any daemon is there,
# so that a session they tried would show.
#   dizcli.sh            (ZT_CMDS_BIN: where the commands come from, such as the sanitizers'
#                         build/asan/diz/cli; the stage's /usr/sbin/kestiv/bin by default)
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
top=$(cd "$(dirname "$0")/../../.." && pwd)
export PATH=${ZT_CMDS_BIN:+$ZT_CMDS_BIN:}/usr/sbin/kestiv/bin:$PATH
unset ZT_CONTACT ZT_MANAGEMENT_SCOPE ZT_CLI_QUOTE_STRING
T=$(mktemp -d)

# shellcheck source=rows.sh
. "$(dirname "$0")/rows.sh"

usage=$(printf '%s\n' "Usage: To list information about a set of resources." \
  "  resquery [-a<AttrName>[::<AttrName>]...]... [-c][-D<OutDelimiter>]" \
  "             [-e][-h][-i][-I<InDelimiter>][-k][-m][-n][-p][-q][-t][-v][-T][-V]" \
  "             [-c <ClassName>[::<AttrName>]...]..." \
  "             [-o <ClassName>[::<Resource Name>[::<NodeName>[::<AttrName>]...]]]..." \
  "             [-r <ResourceHandle>[::<AttrName>]...]..." \
  "             [-s <ClassName>[::<SelectionString>[::<AttrName>]...]]...")

# ---- the command line (phase 1): no daemon, no session -------------------------------------
row "-T is refused after the option parser took it" 3 "$usage" "resquery: 2612-001 Not a recognized flag: -T." \
  resquery -T
row "--help is one unrecognized flag, no letters of it read" 3 "$usage" \
  "resquery: 2612-001 Not a recognized flag: --help." resquery --help
row "-s of a class alone" 4 "$usage" "resquery: 2612-002 Not a recognized operand: TestClass." \
  resquery -s TestClass
row "a bad wildcard" 5 "$usage" "resquery: 2612-034 Syntax of wildcard (*x) in attribute list is not valid. " \
  resquery -a '*x' -s 'TestClass::'
row "a word after the options: no session, no usage" 4 "" "resquery: 2612-002 Not a recognized operand: extra." \
  resquery -s 'TestClass::' extra
row "a bad handle stops the reading; nothing left to run" 5 "$usage" \
  "$(printf '%s\n' 'resquery: 2612-004 A resource handle must be entered using the following format:' \
    '"0x0000 0x0000 0x00000000 0x00000000 0x00000000 0x00000000" ' 'instead of: ' '"0x10000 0 0 0 0 0".')" \
  resquery -r '0x10000 0 0 0 0 0::Name'
row "no operand: the usage" 0 "$usage" "" resquery
row "-h" 0 "$usage" "" resquery -h -s 'TestClass::'

# ---- the node's master, testrm's resources, resmond ------------------------------------------
setsid -f sh -c 'echo $$ >/run/svcmaster.pid; exec /sbin/svcmaster </dev/null >/dev/null 2>&1'
for _ in $(seq 6000); do
  [ -S /dev/SVC ] && [ -d /dev/.SVC-unix ] && break
  sleep 0.01
done
[ -S /dev/SVC ] || fail "svcmaster does not listen"
trap 'kill "$(cat /run/svcmaster.pid)" 2>/dev/null || true; rm -rf "$T"' EXIT
mkdir -p /usr/sbin/kestiv/cfg/rmdefs /var/zt/cfg /var/zt/IW/cfg
cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/
printf 'R1 5\nR2 7\n' >/var/zt/cfg/testrm.resources
# The test database with Bump asking for the action permission, which root has here.
python3 -c "import json; d = json.load(open('/usr/lib/zt-test/cdb/test.json'))
d['classes'][0]['actions'][0]['permissions'] = 0x100
json.dump(d, open('$T/cdb.json', 'w'))"
/usr/lib/zt-test/dizcdb mkcdb "$T/cdb.json" /var/zt/IW/cfg/mc.cdb || fail "dizcdb mkcdb"
printf 'DEFAULT\n root@LOCALHOST * rwa\n' >/var/zt/cfg/ztdiz.acls
RESMOND_ARGS="-d msgs=1" "$top/tools/run" --resmond >/dev/null || fail "tools/run --resmond"
for _ in $(seq 300); do
  [ -S /run/testrm.ctl ] && break
  sleep 0.1
done
[ -S /run/testrm.ctl ] || fail "testrm did not start: $(tail -5 /var/zt/IW/log/mc/default 2>&1)"
host=$(hostname)
id=$(tr -d ' \n' </etc/zt_node_id)
words="0x${id:0:8} 0x${id:8:8}"

# ---- resquery against testrm -----------------------------------------------------------------
resquery -s 'TestClass::' >"$T/all" || fail "resquery -s TestClass:: ended with $?"
[ "$(wc -l <"$T/all")" = 2 ] || fail "two handles: $(cat "$T/all")"
grep -Evq '^0x[0-9a-f]{4} 0x[0-9a-f]{4}( 0x[0-9a-f]{8}){4}$' "$T/all" && fail "handle text: $(cat "$T/all")"
[ "$(cut -d' ' -f1-4 "$T/all" | sort -u)" = "0x6001 0xffff $words" ] ||
  fail "header 0xffff6001 and the node id $id in words 1-2: $(cat "$T/all")"
h=$(resquery -s 'TestClass::Name=="R1"') || fail "R1's handle"
h2=$(resquery -s 'TestClass::Name=="R2"') || fail "R2's handle"
[ "$(printf '%s\n%s\n' "$h" "$h2")" = "$(cat "$T/all")" ] || fail "R1 and R2 by selection: $h / $h2"

row "-e -n -r" 0 "$h::Name::R1" "" resquery -e -n -r "$h::Name"
row "a selection and a later -a" 0 "Name::R1::Value::5" "" resquery -n -s 'TestClass::Name=="R1"' -a Name::Value
for q in "" 10 0 ""; do
  row "ZT_CLI_QUOTE_STRING=$q quotes nothing" 0 "Name::R1" "" \
    env ZT_CLI_QUOTE_STRING="$q" resquery -n -s 'TestClass::Name=="R1"' -a Name
done
row "ZT_CLI_QUOTE_STRING=1 quotes every string" 0 '"Name"::"R1"' "" \
  env ZT_CLI_QUOTE_STRING=1 resquery -n -s 'TestClass::Name=="R1"' -a Name
row "no resources" 6 "" 'ERROR::TestClass::Name=="nosuch"::6::::0::resquery: 2612-023 No resources found.' \
  resquery -s 'TestClass::Name=="nosuch"'
row "no resources under -i" 0 "" "" resquery -i -s 'TestClass::Name=="nosuch"'
row "no resources under -i -e: the operand and the delimiter" 0 'TestClass::Name=="nosuch"::' "" \
  resquery -i -e -s 'TestClass::Name=="nosuch"'
row "a named quantum has no value; *d leaves it out" 0 \
  "$(printf '%s\n' 'Name::R1::Tick::**NA**' 'Name::R1::Status::0::Count::0::Level::0')" "" \
  resquery -n -r "$h::Name::Tick" -r "$h::Name::*d"
row "each -a for the operands after it" 0 "$(printf '%s\n' Name::R1 Name::R2 Value::5 Value::7)" "" \
  resquery -n -a Name -s TestClass:: -a Value -s TestClass::
row "-k stops after a failing first operand" 5 "" \
  "ERROR::NoClass::::5::::0::resquery: 2612-010 Resource class NoClass is not defined." \
  resquery -k -s 'NoClass::' -s 'TestClass::Name=="R1"'
row "without -k the second operand is listed" 5 "$h" \
  "ERROR::NoClass::::5::::0::resquery: 2612-010 Resource class NoClass is not defined." \
  resquery -s 'NoClass::' -s 'TestClass::Name=="R1"'
row "*p0x20: the public persistent attributes, with -p their properties" 0 \
  "Name::0x32::R1::Value::0x38::5::NodeNameList::0x38::{$host}" "" resquery -n -p -r "$h::*p0x20"
row "*p0x2: those required for a define" 0 "Name::R1" "" resquery -n -r "$h::*p0x2"
row "-t: the type names" 0 "Name::ZT_CHAR_PTR::R1::Value::ZT_INT32::5::NodeNameList::ZT_CHAR_PTR_ARRAY::{$host}" "" \
  resquery -t -n -r "$h::Name::Value::NodeNameList"
ids=$(resquery -n -r "$h::NodeIDs")
row "NodeIDs beside NodeNameList, which the daemon makes from it" 0 "$ids::Name::R1::NodeNameList::{$host}" "" \
  resquery -n -r "$h::NodeIDs::Name::NodeNameList"
row "-D, -m" 0 "TestClass|R1" "" resquery -D '|' -m -s 'TestClass::Name=="R1"::Name'
row "-I for the operands after it" 0 "Name::R1" "" resquery -n -I % -s 'TestClass%Name=="R1"%Name'
row "-o by name and node name" 0 "Name::R1" "" resquery -n -o "TestClass::R1::$host::Name"
row "-o by node name alone" 0 "$(printf '%s\n' 5 7)" "" resquery -o "TestClass::::$host::Value"
row "-o: a quote in the name is part of the name" 6 "" \
  "ERROR::TestClass::R'1::6::::0::resquery: 2612-023 No resources found." resquery -o "TestClass::R'1"
row "-c: a class operand without attributes" 0 "TestClass" "" resquery -e -c TestClass
row "-c: no class attribute Name" 5 "" \
  "ERROR::TestClass::5::::0::resquery: 2612-018 Attribute name Name is not a valid attribute name." \
  resquery -c 'TestClass::Name'
row "nobody at that address" 5 "" \
  "ERROR::::5::mc_start_session::2::resquery: 2612-022 A session could not be established with the DIZ daemon on 127.0.0.2." \
  env ZT_CONTACT=127.0.0.2 resquery -s 'TestClass::'

# 50 operands of one class: one class query (code 16) and one persistent attribute
# definition query (17) in resmond's message trace, no dynamic one (18).
trace=/var/zt/IW/log/mc/msgtrace
from=$(stat -c %s "$trace")
ops=()
for _ in $(seq 50); do ops+=(-r "$h::Name"); done
row "50 operands" 0 "$(yes R1 | head -50)" "" resquery "${ops[@]}"
codes=$(python3 "$top/diz/mcdaemon/tests/msgtrace.py" --commands --from "$from" "$trace" | cut -d/ -f1)
for c in 16:1 17:1 18:0; do
  [ "$(grep -cx "${c%:*}" <<<"$codes" || true)" = "${c#*:}" ] || fail "definition queries of code ${c%:*}: $codes"
done

echo "dizcli: resquery's rows passed" >&2

# ---- the commands that change resources ------------------------------------------------------
# testrm's own record of the calls it gets, from the mark on.
calls() { /usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/testrm.trace | grep -o '_TRM .*' | sed 's/^_TRM  *//'; }
since() { calls | tail -n +$((mark + 1)); }
mark=$(calls | wc -l)
hre='0x[0-9a-f]{4} 0x[0-9a-f]{4}( 0x[0-9a-f]{8}){4}'
d=$(resdefine TestClass::Name::er1) || fail "resdefine er1: $d"
grep -Eqx "$hre" <<<"$d" || fail "resdefine printed: $d"
echo list | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl | grep -q '^er1 ' || fail "testrm has no er1"
row "reschange by selection prints the handle" 0 "$d" "" reschange -s 'TestClass::Name=="er1"::Value::9'
row "the changed value" 0 "Value::9" "" resquery -n -r "$d::Value"
reschange -r "$d::Name::x" >"$T/out" 2>"$T/err" && fail "a change of Name: $(cat "$T/out")"
[ ! -s "$T/out" ] && [ "$(grep -c . "$T/err")" = 1 ] && grep -q "^ERROR::$d::1::mc_set_handle_bp::65541::" "$T/err" ||
  fail "testrm refuses Name (0x10005) with one ERROR line: $(cat "$T/out" "$T/err")"
row "a value beyond its type" 5 "" \
  "ERROR::$d::5::::0::reschange: 2612-014 Error processing attribute Value value 99999999999." \
  reschange -r "$d::Value::99999999999"
row "nothing to set" 0 "" "" reschange -r "$d"
m3=$(resdefine -m TestClass::Name::er3) || fail "resdefine -m: $m3"
grep -Eqx "TestClass::$hre" <<<"$m3" || fail "resdefine -m printed: $m3"
row "a define argument of no definition" 5 "" \
  'ERROR::TestClass::Name::er4::::Force::1::5::::0::resdefine: 2612-363 The command argument name "Force" is not valid for resource class TestClass.' \
  resdefine TestClass::Name::er4::::Force::1
row "resremove prints the handle" 0 "$d" "" resremove -r "$d"
resremove -r "$d" >"$T/out" 2>"$T/err" && fail "a second resremove ended with 0"
[ ! -s "$T/out" ] && [ "$(grep -c . "$T/err")" = 1 ] && grep -q "^ERROR::$d::1::mc_undefine_resources_bp::" "$T/err" ||
  fail "a second resremove: $(cat "$T/out" "$T/err")"
# The whole set refused (the resource is gone): its ERROR line and no line of the handle.
reschange -r "$d::Value::1" >"$T/out" 2>"$T/err" && fail "a set of a removed resource ended with 0"
[ ! -s "$T/out" ] && [ "$(grep -c . "$T/err")" = 1 ] && grep -q "^ERROR::$d::1::mc_set_handle_bp::" "$T/err" ||
  fail "a set of a removed resource: $(cat "$T/out" "$T/err")"
reschange_usage=$(reschange -h)
row "reschange refuses -s of a class alone" 4 "$reschange_usage" \
  "reschange: 2612-002 Not a recognized operand: TestClass." reschange -s TestClass
row "resremove refuses it too" 4 "$(resremove -h)" "resremove: 2612-002 Not a recognized operand: TestClass." \
  resremove -s TestClass
row "reschange -c: no class attribute Name" 5 "" \
  "ERROR::TestClass::5::::0::reschange: 2612-018 Attribute name Name is not a valid attribute name." \
  reschange -c 'TestClass::Name::x'

# resaction on R1 (Value 5).
t=$h
mark=$(calls | wc -l)
row "no action name: nothing runs" 5 "$(resaction -h)" "resaction: 2612-016 An action name must be entered." \
  resaction -r "$t"
[ -z "$(since | grep InvokeAction)" ] || fail "an action ran: $(since)"
row "-e: the operand, three delimiters, the handle, Bump's output" 0 "$t::::::$t::Value::8" "" \
  resaction -e -r "$t::Bump::By::3"
row "the operand after one without an action still runs" 5 "$t::Value::9" \
  "resaction: 2612-016 An action name must be entered." resaction -r "$t" -r "$t::Bump"
row "an action the class lacks" 5 "" \
  "ERROR::$t::5::::0::resaction: 2612-364 The action name specified is not defined for class TestClass." \
  resaction -r "$t::NoSuch"
row "an input that is no number" 5 "" "ERROR::$t::5::::0::resaction: 2612-014 Error processing attribute By value abc." \
  resaction -r "$t::Bump::By::abc"
row "an input the action does not define" 5 "" \
  "ERROR::$t::5::::0::resaction: 2612-365 The action input argument name \"Nope\" is not valid for action \"Bump\" of resource class TestClass." \
  resaction -r "$t::Bump::Nope::1"
row "-t: type names in and out" 0 "$t::ZT_INT32::10" "" resaction -t -r "$t::Bump::ZT_INT32::1"
# A type name in parentheses adds an element behind the defined By, which stays 0.
row "-n -b, a type name in parentheses" 0 "TestClass::Bump::$t::Value::10" "" \
  resaction -n -b -r "$t::Bump::(ZT_INT32)::1"
row "-t refuses a name that is no type" 5 "" \
  "ERROR::$t::5::::0::resaction: 2612-366 The specified string \"By\" is not a recognized data type." \
  resaction -t -r "$t::Bump::By::1"
row "no resources under -i -e" 0 'TestClass::Name=="nosuch"::' "" resaction -i -e -s 'TestClass::Name=="nosuch"::Bump'
row "a class action the class lacks" 5 "" \
  "ERROR::TestClass::::5::::0::resaction: 2612-364 The action name specified is not defined for class TestClass." \
  resaction -c 'TestClass::::Bump'
[ "$(since | grep -c '^InvokeAction R1 0$')" = 4 ] || fail "four runs of Bump: $(since)"

# Offline, online, reset and refresh in testrm's records.
mark=$(calls | wc -l)
row "resstop -z" 0 "$t" "" resstop -z -r "$t"
row "resstop" 0 "$t" "" resstop -r "$t"
[ "$(since | grep '^Offline option=')" = "$(printf '%s\n' 'Offline option=1' 'Offline option=0')" ] ||
  fail "MC_OFFLINE_OPTS_FAILED with -z alone: $(since)"
mark=$(calls | wc -l)
row "resstart with two node names" 0 "$t" "" resstart -r "$t::$host, $host"
since | grep -qx "Online nodes=2 0x$id 0x$id" || fail "both node names to testrm's Online: $(since)"
resstart -r "$t::n1,n2" >"$T/out" 2>"$T/err" && fail "names of no node"
grep -q "^ERROR::$t::1::mc_online_bp::196677::2610-377 .* n1," "$T/err" || fail "names of no node: $(cat "$T/err")"
mark=$(calls | wc -l)
row "resstop of a class alone: every resource" 0 "$(resquery -s TestClass::)" "" resstop -s TestClass
[ "$(since | grep -c '^Offline option=0$')" = "$(resquery -s TestClass:: | wc -l)" ] || fail "every resource stopped: $(since)"
row "resreset -e" 0 "TestClass::Name==\"R1\"::$t" "" resreset -e -s 'TestClass::Name=="R1"'
since | grep -qx "Reset R1" || fail "no Reset of R1: $(since)"
mark=$(calls | wc -l)
row "-k: the first failing operand ends it" 1 "" "$(resstop -r "$d" 2>&1 >/dev/null)" resstop -k -r "$d" -r "$t"
[ -z "$(since | grep 'Offline R1')" ] || fail "-k ran the second operand: $(since)"
row "resrefresh prints nothing" 0 "" "" resrefresh -c TestClass
since | grep -qx RefreshConfig || fail "no RefreshConfig: $(since)"
row "resrefresh of no class" 5 "" \
  "ERROR::NoClass::5::mc_refresh_bp::196610::resrefresh: 2612-010 Resource class NoClass is not defined." \
  resrefresh -c NoClass
echo "dizcli: the commands that change resources passed" >&2

# A handle whose resource testrm's control socket undefined.
[ "$(echo 'undefine R2' | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl)" = ok ] || fail "undefine R2"
row "an undefined resource under -i" 6 "" "" resquery -i -r "$h2::Name"
resquery -r "$h2::Name" >"$T/out" 2>"$T/err" && fail "an undefined resource: $(cat "$T/out")"
grep -q "^ERROR::$h2::1::mc_query_p_handle_bp::" "$T/err" || fail "an undefined resource: $(cat "$T/err")"

# resmond stopped: no session with the local daemon.
svcdown -s ztdiz >/dev/null
for _ in $(seq 300); do
  svcls -s ztdiz | grep -q inoperative && break
  sleep 0.1
done
row "resmond stopped" 5 "" \
  "ERROR::::5::mc_start_session::2::resquery: 2612-022 A session could not be established with the DIZ daemon on \"local_node\"." \
  resquery -s 'TestClass::'
echo "dizcli: passed"
