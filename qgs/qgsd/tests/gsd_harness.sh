#!/usr/bin/env bash
# gsd_harness in grsvd's place on one node (tools/run's grsv step with GRSV_PROGRAM):
#  socket    its command socket is root's, 0600, in a directory only root may enter;
#            another user cannot connect
#  mgset     meta groups set up through it are what gsmetagroups -s grsv prints: the
#            DisplayAll line of 7.2 g1 with " 1 4", one with an outstanding provider
#            lookup, a node number past the tables refused and left out; gsnameserv
#            reaches it too
#  replace   setting g1 again replaces it: its group object's DetachMetaGroup callback
#            comes back as a line, and gsmetagroups shows the new entries
#  build     messages built through the daemon's builders into files, read back with
#            Perl's unpack("v*"): insert phase 1 of node list 3,1 with 5,4 inserted
#            2,2,3,1,4,5 (head bytes 13/14 2/1), in group 0 with incarnations
#            2,2,3,1,4,5,7,9, the delete by 1 of 6 (crashed) and 2 (leaving) 1,2,2,6,
#            leader 1 leaving 1,3,5 names 3, the dump no record (the name server's
#            group and the grovel group, both group 0, stay out);
#            a file is new (an existing one or a link refused), 0600; gswire/mg.py
#            reads every file as Perl does, and node 5's incarnation 9 in group 0's
#            phase 1; the daemon form of g1's attributes reads back in Perl as "g1" and
#            "NoTgIvEn$", the placeholder as a name is refused
#  join      a subscriber of a group the name server does not know: the insert fails
#            once the name server refuses it (callback lines), a broadcast before it is
#            refused, nothing is dropped
#  input     a bad command is answered with the usage, an overlong line closes the
#            connection, and the daemon goes on answering; a client that stops reading
#            while 5000 answers pile up gets every one of them, whole, when it reads on
#  client    the daemon's client socket is grsvuser's, 0660, and the clients' directory
#            root's, 1777; gsd_client's one-phase join of a new group, by another user
#            in grsvuser, is approved: one type-4 notification naming it current and
#            changing;
#            a join of "NoTgIvEn$" gets a delayed error (type 2) with code 11 and the
#            harness serves on
#   gsd_harness.sh   under testhost/zt-cluster --nodes 1 (ctest gsd_harness)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
root=$(cd "$here/../../.." && pwd -P)
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ -d /var/zt-shared ] || { echo "usage: gsd_harness.sh (under testhost/zt-cluster --nodes 1)" >&2; exit 2; }
  # The harness is started here, in grsvd's place.
  export TPSV_WITH_GRSV=0
  exec "$root/tools/run" --cluster "$0" "$@"
fi
. "$root/qts/pam/tests/tpsv_cluster_lib.sh"
. "$here/grsv_cluster_lib.sh"
[ "$ZT_NODES" = 1 ] || fail "needs one node"
trap 'rc=$?; set +e; [ "$rc" -eq 0 ] || { echo "--- grsv 1"; grsv_log 1 | tail -60; } >&2' EXIT

SOCKET=/var/ha/soc/grsv/harness
# Each argument a command line; the answers come back, one a line.
cmd() { printf '%s\n' "$@" | zt-node 1 socat -t 2 - "UNIX-CONNECT:$SOCKET"; }
# Matched as a here-string: a grep -q behind a writer's pipe may end first, and the
# writer's SIGPIPE fails the check (pipefail) though the text was there.
expect_line() { grep -qxF -- "$2" <<<"$1" || fail "no line [$2] in:
$1"; }
expect_text() { grep -qF -- "$2" <<<"$1" || fail "no [$2] in:
$1"; }

zt-node 1 env GRSV_PROGRAM=/usr/lib/zt-test/gsd_harness "$root/tools/run" --grsv 1 || fail "grsv did not start"
grsv_wait 90 1 "gsd_harness: commands on $SOCKET" || fail "the harness opened no command socket"
echo "t=$SECONDS s: the harness listens" >&2

# --- socket
modes=$(zt-node 1 stat -c '%U %a %F' /var/ha/soc/grsv "$SOCKET" | paste -sd' ')
[ "$modes" = "root 700 directory root 600 socket" ] || fail "socket and directory are [$modes]"
if zt-node 1 setpriv --reuid=65534 --regid=65534 --clear-groups socat -t 1 - "UNIX-CONNECT:$SOCKET" </dev/null 2>/dev/null; then
  fail "another user reached the command socket"
fi

# --- build (before mgset: the dump then holds the daemon's own groups alone)
dir=$(zt-node 1 mktemp -d)
# The payload's u16 words as Perl reads them, and head bytes 13 and 14.
words() { zt-node 1 cat "$1" | perl -e 'undef $/; $_=<STDIN>; print join(",",unpack("v*",substr($_,16)))'; }
types() { zt-node 1 cat "$1" | perl -e 'undef $/; $_=<STDIN>; print join("/",unpack("C2",substr($_,13,2)))'; }
zt-node 1 ln -s /etc/hostname "$dir/link"
out=$(cmd "build p1 7.2 OLD=3,1 NEW=5,4 $dir/p1" "build p1 0 OLD=3,1 NEW=5,4 INC=9,7 $dir/p1ns" \
  "build delete 12 NODES=1,2,6 CRASHED=6 LEFT=2 $dir/del" "build delete 12 NODES=1,3,5 LEFT=1 LEAVING $dir/leave" \
  "build dump $dir/dump" "build commit $dir/commit" "build p1 7 OLD=1 NEW=2 $dir/p1" "build abort $dir/link" \
  "build p1 0 OLD=1 NEW=2 $dir/x" "build delete 0 NODES=1 CRASHED=1 $dir/x" "build p1 7 OLD=4096 NEW=2 $dir/x")
expect_line "$out" "ok $dir/p1 28"
expect_line "$out" "ok $dir/p1ns 32"
expect_line "$out" "ok $dir/del 24"
expect_line "$out" "ok $dir/leave 22"
expect_line "$out" "ok $dir/dump 30"
expect_line "$out" "ok $dir/commit 16"
expect_line "$out" "error: cannot create $dir/p1: File exists"
expect_line "$out" "error: cannot create $dir/link: File exists"
expect_line "$out" "error: INC, one per new node, in group 0 only"
expect_line "$out" "error: the name server's group's delete is not built here"
expect_line "$out" "error: OLD and NEW are node lists (0 to 4095)"
[ "$(words "$dir/p1")" = 2,2,3,1,4,5 ] || fail "insert phase 1 reads [$(words "$dir/p1")]"
[ "$(types "$dir/p1")" = 2/1 ] || fail "insert phase 1's head bytes 13/14 are [$(types "$dir/p1")]"
[ "$(words "$dir/p1ns")" = 2,2,3,1,4,5,7,9 ] || fail "group 0's insert phase 1 reads [$(words "$dir/p1ns")]"
[ "$(words "$dir/del")" = 1,2,2,6 ] || fail "the delete reads [$(words "$dir/del")]"
[ "$(words "$dir/leave")" = 3,1,1 ] || fail "the leader's own delete reads [$(words "$dir/leave")]"
# The daemon's own groups before mgset are the name server's and the grovel group, both
# group 0: neither is dumped.
dump=$(zt-node 1 cat "$dir/dump" | perl -e 'undef $/; $_=<STDIN>; print unpack("x28 v", $_)')
[ "$dump" = 0 ] || fail "the dump reads [$dump] records"
[ "$(types "$dir/commit")" = 2/2 ] || fail "the commit's head bytes 13/14 are [$(types "$dir/commit")]"
[ "$(zt-node 1 stat -c '%a %U' "$dir/dump")" = "600 root" ] || fail "a written message is not root's 0600"
[ "$(zt-node 1 readlink "$dir/link")" = /etc/hostname ] || fail "the link was replaced"
# gswire/mg.py, written from the layouts alone, reads each file as Perl does and accepts
# it, and finds node 5's incarnation 9 (none for node 6) in group 0's phase 1.
MG=/usr/lib/zt-test/gswire/mg.py
for f in p1 p1ns del leave dump commit; do
  got=$(zt-node 1 python3 "$MG" --words "$dir/$f") || fail "mg.py cannot read $f"
  [ "$got" = "$(words "$dir/$f")" ] || fail "mg.py reads $f as [$got], Perl as [$(words "$dir/$f")]"
  zt-node 1 python3 "$MG" "$dir/$f" >/dev/null || fail "mg.py refuses $f: $(zt-node 1 python3 "$MG" "$dir/$f")"
done
incs=$(zt-node 1 python3 -c 'import sys; sys.path.insert(0, "/usr/lib/zt-test"); from gswire import mg
d = open(sys.argv[1], "rb").read(); print(mg.my_incarnation(d, 5), mg.my_incarnation(d, 6))' "$dir/p1ns")
[ "$incs" = "9 None" ] || fail "mg.py finds incarnations [$incs] for nodes 5 and 6, not [9 None]"
# A failure broadcast of three members and an expel broadcast of two targets with a
# 5-byte flag, through the protocols' own builders: gswire/supp.py, from the layouts alone,
# finds a 52-byte failure block and a 36-byte expel block (12 + 16 + 5 + 3 padding; the
# broadcast's length counts 4 more for it, and 4 spare bytes), and Perl's unpack of the
# failure block's count and first entry agrees with it.
out=$(cmd "build failure REASONS=16,64,1024 IDS=3.1,2.7,4.2 $dir/fail" "build expel PHASE=1 FLAG=hello IDS=3.1,2.4 $dir/expel" \
  "build failure REASONS=16 IDS=3.1,2.7 $dir/x" "build expel PHASE=1 FLAG=hello IDS=3 $dir/x")
expect_line "$out" "ok $dir/fail 108"
expect_line "$out" "ok $dir/expel 96"
expect_line "$out" "error: IDS are 1 to 64 NODE.INSTANCE, one a reason"
expect_line "$out" "error: IDS are 1 to 64 NODE.INSTANCE"
SUPP=/usr/lib/zt-test/gswire/supp.py
got=$(zt-node 1 python3 "$SUPP" "$dir/fail") || fail "supp.py cannot read the failure broadcast"
[ "$got" = "type=18 contents=64 failure=52 16/0/3.1,64/0/2.7,1024/0/4.2" ] || fail "supp.py reads the failure broadcast as [$got]"
got=$(zt-node 1 python3 "$SUPP" "$dir/expel") || fail "supp.py cannot read the expel broadcast"
[ "$got" = "type=18 contents=16 expel=36 phase=1 flag=68656c6c6f 3.1,2.4" ] || fail "supp.py reads the expel broadcast as [$got]"
perl_entry=$(zt-node 1 cat "$dir/fail" | perl -e 'undef $/; $_=<STDIN>; my ($n, $r, $c, $id) = unpack("V V V a8", substr($_, 52)); print "$n $r $c ", unpack("H*", $id)')
py_entry=$(zt-node 1 python3 -c 'import sys; sys.path.insert(0, "/usr/lib/zt-test"); from gswire import supp
f = supp.Bcast.decode(open(sys.argv[1], "rb").read()).failures
print(len(f), f[0].reason, f[0].code, f[0].id.encode().hex())' "$dir/fail")
[ "$perl_entry" = "$py_entry" ] && [ "${perl_entry%% *}" = 3 ] || fail "Perl reads the first failure as [$perl_entry], supp.py as [$py_entry]"
# Every daemon message type through the message object's own create operations: Perl
# reads a join request's header words, supp.py (from the layouts alone) reads each message
# and checks its length against the payload's.
out=$(cmd "build msg join $dir/m-join" "build msg leave CODE=7 PHASES=2 LIMIT=30 $dir/m-leave" \
  "build msg expel IDS=3.1,2.4,5.6 FLAG=hello PHASE=1 $dir/m-expel" "build msg failure IDS=3.1,2.7 REASONS=16,64 $dir/m-fail" \
  "build msg state VALUE=hello $dir/m-state" "build msg pbm VALUE=msg $dir/m-pbm" "build msg source VALUE=src $dir/m-source" \
  "build msg prime $dir/m-prime" "build msg vote STATE=hello FAILED=3.1,2.7 $dir/m-vote" "build msg dummy $dir/m-dummy" \
  "build msg announcement RESULT=0 $dir/m-ann" "build msg changeattr PHASES=2 $dir/m-attr" \
  "build msg priming IDS=3.1,2.7 STATE=abcd $dir/m-prim" "build msg priming IDS=3.1,2.7 STATE=abcd NOATTRS $dir/m-none" \
  "build msg refusal IDS=3.1 ERROR=11 $dir/m-ref" "build msg bcast STATE=abc PBM=abcdef $dir/m-bcast" \
  "build msg nonsense $dir/x" "build msg failure IDS=3.1 REASONS=16,64 $dir/x")
for f in join:176 leave:84 expel:112 fail:84 state:80 pbm:76 source:76 prime:28 vote:88 dummy:52 ann:32 attr:212 \
         prim:220 none:220 ref:208 bcast:76; do
  expect_line "$out" "ok $dir/m-${f%%:*} ${f#*:}"
done
expect_text "$out" "error: msg TYPE is join, leave"
expect_line "$out" "error: failure takes IDS= and one of REASONS= an id"
join=$(zt-node 1 cat "$dir/m-join" | perl -e 'local $/; $_=<>; print join(",", unpack("v6", $_))')
me=$(printf '%s' "$join" | cut -d, -f6)
[ "${join%,*}" = 0,10,0,176,1 ] && [ -n "$me" ] || fail "the join request's header reads [$join]"
got=$(zt-node 1 python3 -c 'import sys; sys.path.insert(0, "/usr/lib/zt-test"); from gswire import supp
out = []
for path in sys.argv[1:]:
    h, f = supp.decode(open(path, "rb").read())
    count = lambda v: len(v) if isinstance(v, tuple) else v
    keys = {"failures": count, "providers": count, "expel": lambda v: len(v.targets),
            "value": bytes.decode, "state": lambda v: v.decode() if isinstance(v, bytes) else v,
            "contents": str, "why_refused": str, "result": str, "leave_code": str}
    out.append(str(h.type) + ":" + ",".join(f"{k}={keys[k](f[k])}" for k in sorted(f) if k in keys and f[k] is not None))
print(" ".join(out))' $(for f in leave expel fail state pbm vote dummy ann prim none ref; do printf '%s ' "$dir/m-$f"; done))
[ "$got" = "1:leave_code=7 2:expel=3 3:failures=2 5:value=hello 6:value=msg 10:contents=11,failures=2,providers=1,state=hello 10:contents=1,failures=0,providers=0 11:result=0 13:providers=2,state=abcd,why_refused=0 13:providers=2,state=abcd,why_refused=0 12:providers=1,state=,why_refused=11" ] ||
  fail "supp.py reads the messages as [$got]"
none=$(zt-node 1 cat "$dir/m-none" | perl -e 'local $/; $_=<>; print unpack("V", substr($_, 32, 4)), " ", substr($_, 36, 148) eq ("0" x 148) ? "filler" : "other"')
[ "$none" = "0 filler" ] || fail "priming without attributes reads [$none]"
# The daemon form of a join's attributes for g1 through the attributes' own writer: Perl
# reads the group name and, with no source group, the null name's placeholder; the
# placeholder as a name is refused, not written (attributes without a name would end the
# daemon).
out=$(cmd "build attrs g1 $dir/attrs" "build attrs NoTgIvEn\$ $dir/x")
expect_line "$out" "ok $dir/attrs 148"
expect_line "$out" 'error: NAME is a group name, not NoTgIvEn$'
names=$(zt-node 1 cat "$dir/attrs" | perl -e 'read STDIN,$b,148; @f=unpack("s3 S7 Z64 Z64",$b); print "$f[10]|$f[11]\n"')
[ "$names" = 'g1|NoTgIvEn$' ] || fail "the attributes' names read [$names]"
got=$(zt-node 1 python3 -c 'import sys; sys.path.insert(0, "/usr/lib/zt-test"); from gswire import supp
a = supp.Attributes.decode(open(sys.argv[1], "rb").read()); print(a.group.decode(), a.source)' "$dir/attrs")
[ "$got" = "g1 None" ] || fail "supp.py reads the attributes as [$got]"
# A provider id's two flat forms and a state value's, through their own writers, read
# by Perl: the client form instance first, then the daemon form's serial and levels; the
# value's 4-byte count, then its bytes (a value past 256 bytes is cut to 256).
long=$(printf 'v%.0s' $(seq 300))
out=$(cmd "build id 3 7 5 10 10 $dir/id" "build value abc $dir/value" "build value $long $dir/long" "build id 3 70000 5 10 10 $dir/y")
expect_line "$out" "ok $dir/id 12"
expect_line "$out" "ok $dir/value 7"
expect_line "$out" "ok $dir/long 260"
expect_line "$out" "error: usage: build id NODE INST SERIAL CL SL FILE (16-bit numbers, 8-bit levels)"
got=$(zt-node 1 cat "$dir/id" | perl -e 'read STDIN,$b,12; print join(",",unpack("v2 v3 C2",$b))')
[ "$got" = 7,3,7,3,5,10,10 ] || fail "the id's flat forms read [$got]"
got=$(zt-node 1 cat "$dir/value" | perl -e 'read STDIN,$b,7; print join(",",unpack("V a3",$b))')
[ "$got" = 3,abc ] || fail "the value's flat form reads [$got]"
got=$(zt-node 1 cat "$dir/long" | perl -e 'local $/; $_=<>; my ($n, $v) = unpack("V a*", $_); print "$n,", length($v)')
[ "$got" = 256,256 ] || fail "a 300-byte value's flat form reads [$got]"
zt-node 1 rm -rf "$dir"
# The temporary meta groups are gone; the name server's group kept its one entry.
meta=$(zt-node 1 gsmetagroups -s grsv)
if grep -qF "ZtHarnessBuild" <<<"$meta"; then fail "a build's meta group was left"; fi

# --- mgset
out=$(cmd "mgset g1 7.2 1 4" "mgset g2 9 3" "mglookup g2 provider" "mgset g3 5.1 4096 2 65535")
expect_line "$out" "ok mgset g1 7.2 1 4"
expect_line "$out" "ok mgset g2 9 3"
expect_line "$out" "ok mglookup g2 provider"
expect_line "$out" "ok mgset g3 5.1 refused(4096) 2 refused(65535)"
meta=$(zt-node 1 gsmetagroups -s grsv)
expect_text "$meta" "7.2 g1: 1 4"
expect_text "$meta" "9.Nil g2: outstandingLookup ELookup(1):kProvider 3"
expect_text "$meta" "5.1 g3: 2"
# The name server's own group, its entry a node id.
expect_text "$meta" "0.Nil ZtheNameServerXY: 1."
grsv_has 1 "MGGroupsInNode::append: node number 4096 is outside the node tables" || fail "the refusal was not traced"
# The other requests reach it as they reach grsvd.
ns=$(zt-node 1 gsnameserv -s grsv) || fail "gsnameserv -s grsv failed"
expect_text "$ns" "GRSV NameServer Status"
expect_text "$ns" "NodeId=1."

# --- replace
out=$(cmd "mgset g1 7.3 2")
expect_line "$out" "callback DetachMetaGroup() g1"
expect_line "$out" "ok mgset g1 7.3 2"
meta=$(zt-node 1 gsmetagroups -s grsv)
expect_text "$meta" "7.3 g1: 2"
if grep -qF "7.2 g1:" <<<"$meta"; then fail "the old g1 is still listed"; fi

# --- join
out=$(cmd "join gx subscriber" "bcast gx noack 10" "join gy member" "leave gz" "drops")
expect_line "$out" "ok join gx subscriber"
expect_line "$out" "error: gx is not inserted yet"
expect_line "$out" "error: join's kind is provider or subscriber"
expect_line "$out" "error: gz is not joined"
expect_line "$out" "ok drops 0 failedCheck=0 badType=0 misplaced=0"
expect_line "$out" "callback SelfInsertedCallback(0,0) gx"
expect_line "$out" "callback DetachMetaGroup() gx"
meta=$(zt-node 1 gsmetagroups -s grsv)
if grep -qF " gx:" <<<"$meta"; then fail "the failed join left its meta group"; fi

# --- input
out=$(cmd "mgset" "mgset ZtheNameServerXY 0 1" "mgset g4 7.x 1" "mglookup nothere provider" "frobnicate")
expect_line "$out" "error: usage: mgset NAME ID NODE..."
expect_line "$out" "error: ZtheNameServerXY is not the harness's meta group"
expect_line "$out" "error: ID is N or N.I (0 to 65534 each)"
expect_line "$out" "error: no meta group nothere of the harness"
expect_text "$out" "error: commands: mgset NAME ID NODE..."
long=$(head -c 5000 /dev/zero | tr '\0' 'x')
out=$(cmd "$long" || true)
expect_line "$out" "error: a line is at most 4096 bytes"
out=$(cmd "mgdel g3")
expect_line "$out" "ok mgdel g3"
# The reader sleeps while its pipe and the socket fill: answers the socket cannot take
# wait in the harness, none is dropped or cut.
out=$(zt-node 1 sh -c "(yes 'mglookup nothere provider' | head -5000; sleep 4) |
  socat -t 4 - UNIX-CONNECT:$SOCKET | (sleep 2; cat) | sort | uniq -c")
[ "$(printf '%s\n' "$out" | awk '{$1 = $1} 1')" = "5000 error: no meta group nothere of the harness" ] ||
  fail "a slow reader's answers: $out"
meta=$(zt-node 1 gsmetagroups -s grsv)
expect_text "$meta" "7.3 g1: 2"
# --- client: the daemon's client socket, grsvuser's to reach, and a one-phase join through
# it by another user of that group: the provider's approved notification names it as
# current and changing provider
grsv_wait 90 1 "Now begin to accept the client connections." || fail "the harness opened no client socket"
modes=$(zt-node 1 stat -c '%U %G %a %F' /var/ha/soc/grsv.clients /var/ha/soc/grsvdsocket | paste -sd' ')
[ "$modes" = "root root 1777 directory root grsvuser 660 socket" ] ||
  fail "the client socket and the clients' directory are [$modes]"
users=$(zt-node 1 getent group grsvuser | cut -d: -f3)
out=$(zt-node 1 sh -c 'timeout 30 setpriv --reuid=65534 --regid=65534 --groups='"$users"' \
  /usr/lib/zt-test/gsd_client join gc1 --phases 1 --batch 0 --level 2 --instance 1 \
  >/tmp/gc1.out 2>&1 & for i in $(seq 150); do grep -q "^notice" /tmp/gc1.out && break; sleep 0.2; done
  gsstatusc -s grsv >/tmp/gc1.status; gsclients -s grsv >/tmp/gc1.clients
  kill $! 2>/dev/null; cat /tmp/gc1.out')
expect_text "$out" "notice type=4 "
expect_text "$out" " providers=1.1 changing=1.1 "
expect_text "$out" " rc=0"
# The status counts the connected client the provider belongs to, and lists it.
status=$(zt-node 1 cat /tmp/gc1.status)
for line in "Number of local clients: 1" "Group Name: gc1" "      Number of local providers: 1"; do
  expect_line "$status" "$line"
done
grep -qE "^PIDs: [0-9]+\(gsd_client\) $" <<<"$status" || fail "gsstatusc lists no client: $status"
clients=$(zt-node 1 cat /tmp/gc1.clients)
expect_line "$clients" "  Number of clients connected: 1"
grep -qE "^Client: socketFd\[[0-9]+\] pid\[[0-9]+\] progname\[gsd_client\]$" <<<"$clients" ||
  fail "gsclients lists no client: $clients"
# Once it has gone, none.
for _ in $(seq 300); do
  zt-node 1 gsstatusc -s grsv | grep -qx "Number of local clients: 0" && break
  sleep 0.2
done
expect_line "$(zt-node 1 gsstatusc -s grsv)" "Number of local clients: 0"
# A join naming the null name's placeholder is refused at once: a delayed error (type 2)
# with GR_SV_INVALID_GROUP (11); the harness serves on.
out=$(zt-node 1 sh -c 'timeout 30 setpriv --reuid=65534 --regid=65534 --groups='"$users"' \
  /usr/lib/zt-test/gsd_client join "NoTgIvEn\$" --phases 1 --batch 0 --level 2 --instance 2 \
  >/tmp/gcnull.out 2>&1 & for i in $(seq 150); do grep -q "^notice" /tmp/gcnull.out && break; sleep 0.2; done
  kill $! 2>/dev/null; cat /tmp/gcnull.out')
expect_text "$out" "notice type=2 "
expect_text "$out" " rc=11"
grsv_has 1 "Join request without a group name refused." || fail "the refusal was not traced"
expect_line "$(cmd drops)" "ok drops 0 failedCheck=0 badType=0 misplaced=0"
echo "t=$SECONDS s: done" >&2
