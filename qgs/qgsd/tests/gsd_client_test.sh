#!/bin/sh
# gsd_client's requests as the client protocol's reference reads them: gspeer gsd
# (gswire/client.py) in the daemon's place on the client socket, in the harness. A
# provider's setup (its own pid, level, script and directory), its join, its vote naming
# the phase's token, then the requests of its standard input, each once the one before it
# was answered (the library sends none while another is pending), and its approval's line
# (none for the node number notice); an expel with a flag; a subscription; what the
# records cannot hold, or the library cannot send, refused. Order and contents only.
#   gsd_client_test.sh   (under testhost/zt-testhost with the stage)
set -eu
CLIENT=/usr/lib/zt-test/gsd_client
work=$(mktemp -d)
trap 'rc=$?; [ "$rc" -eq 0 ] || for f in "$work"/*; do [ -p "$f" ] && continue; echo "--- $f"; cat "$f"; done >&2; rm -rf "$work"' EXIT
fail() { echo "gsd_client_test: $*" >&2; exit 1; }
# has FILE TEXT: a whole line of FILE is TEXT.
has() { grep -qxF -- "$2" "$1"; }
wait_line() {
    i=0
    until grep -qF -- "$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 6000 ] || fail "no [$2] in $1"
        sleep 0.01
    done
}
# The daemon's socket where the client looks for it; the client binds its own end in the
# clients' directory.
export QGSD_SUPP_SOCK=/var/ha/soc/grsvdsocket
OWN=/var/ha/soc/grsv.clients
mkdir -p /x
cd /x
python3 /usr/lib/zt-test/gspeer gsd --socket "$QGSD_SUPP_SOCK" --clients "$OWN" --node 3 --timeout 30 \
    expect type=JOIN nphase seq=7 level=2 proto=1 phase=2/1 expect type=VOTE \
    approved seq=8 level=2 proto=1 current=2.3 \
    expect type=CHANGE_STATE approved seq=9 level=2 proto=5 \
    expect type=PROVIDER_MSG nphase seq=10 level=2 proto=6 phase=2/1 \
    expect type=VOTE approved seq=11 level=2 proto=6 expect type=LEAVE close \
    relisten expect type=JOIN approved seq=3 proto=1 expect type=EXPEL close \
    relisten expect type=SUBSCRIBE subscription stype=9 current=1.2,1.3 \
    subscription stype=1 state=y \
    subscription stype=0xc current=1.2 changing=1.3 close >"$work/peer" 2>&1 &
peer=$!
wait_line "$work/peer" listening

# The provider: its standard input a fifo held open, written once it was approved.
mkfifo "$work/in"
exec 3<>"$work/in"
"$CLIENT" join g1 --phases 2 --batch 1 --level 4 --instance 2 --deact /bin/true --vote approve,none \
    <&3 >"$work/p1" 2>&1 &
client=$!
wait_line "$work/p1" "notice type=4 "
# Its own end: a 0600 socket file of its user, named by its pid.
own=$(stat -c '%a %U %F' "$OWN/u$(printf %05d "$client")")
[ "$own" = "600 root socket" ] || fail "the client's own socket file is [$own]"
# Each line once the notice answering the one before it was printed (its token).
printf '%s\n' "state abc --phases 1" >&3
wait_line "$work/p1" " token=9/2 "
printf '%s\n' "pbm hi" >&3
wait_line "$work/p1" " token=10/2 "
printf '%s\n' "vote reject --state xy" >&3
wait_line "$work/p1" " token=11/2 "
printf '%s\n' "leave --code 7" >&3
wait "$client" || fail "the provider ended with $?"
has "$work/peer" "got INIT pid=$client version=4 sock_ctrl=0 script=/bin/true cwd=/x" || fail "its setup"
has "$work/peer" "got JOIN token=0 length=124 group=g1 source= name=" || fail "its join"
# Its vote names the phase's token (7); the one on its input its own phase's (10).
has "$work/peer" "got VOTE token=0 length=32 vote=1 seq=7 state=" || fail "its vote"
has "$work/peer" "got CHANGE_STATE token=0 length=35" || fail "its state change"
has "$work/peer" "got PROVIDER_MSG token=0 length=30 message=hi" || fail "its message"
has "$work/peer" "got VOTE token=0 length=34 vote=3 seq=10 state=xy" || fail "its vote with a state value"
has "$work/peer" "got LEAVE token=0 length=28" || fail "its leave"
has "$work/p1" "notice type=4 changed=0x0 summary=0x0 phase=0/0 token=8/2 providers=3.2 changing= levels=0/0 rc=0 leave= expel=0 flag= state= pbm= attrs=" ||
    fail "its approval's line"
# The setup's answer is the client's own: no line.
! grep -q "^notice type=100 " "$work/p1" || fail "a line for the node number notice"

# An expel once approved: one target, a 3-byte flag given in hex.
"$CLIENT" expel g2 3.1 --deact-phase 1 --flag-hex 682d6c --phases 1 --batch 0 --level 4 --instance 1 \
    </dev/null >"$work/p2" 2>&1 || fail "the expel's client ended with $?"
has "$work/peer" "got EXPEL token=0 length=47 count=1 flag=3" || fail "its expel"

"$CLIENT" subscribe g3 </dev/null >"$work/p3" 2>&1 || fail "the subscriber ended with $?"
has "$work/peer" "got SUBSCRIBE token=0 length=40 group=g3 ctrl=15" || fail "its subscription"
# Its notices: the subscription's, then a new state and a provider's leave, each a
# subscription notice of its own.
has "$work/p3" "notice type=7 changed=0x9 summary=0x0 phase=0/0 token= providers=2.1,3.1 changing= levels=0/0 rc=0 leave= expel=0 flag= state= pbm= attrs=" ||
    fail "its subscription notice"
has "$work/p3" "notice type=7 changed=0x1 summary=0x0 phase=0/0 token= providers= changing= levels=0/0 rc=0 leave= expel=0 flag= state=79 pbm= attrs=" ||
    fail "its notice of the new state"
has "$work/p3" "notice type=7 changed=0xc summary=0x0 phase=0/0 token= providers=2.1 changing=3.1 levels=0/0 rc=0 leave= expel=0 flag= state= pbm= attrs=" ||
    fail "its notice of the leave"
wait "$peer" || fail "gspeer gsd ended with $?"
# Each client removed the file this daemon left.
[ -z "$(ls -A "$OWN")" ] || fail "left in $OWN: $(ls -A "$OWN")"
has "$work/peer" done || fail "gspeer gsd did not finish"

# What the records cannot hold, or the library's zero-terminated flag, is refused before
# anything is sent.
for bad in "join ggggggggggggggggggggggggggggggggg --phases 1 --batch 0 --level 4 --instance 1" \
    "expel g 1.1 --flag $(printf '%0257d' 0) --phases 1 --batch 0 --level 4 --instance 1" \
    "expel g 1.1 --flag-hex 68006c --phases 1 --batch 0 --level 4 --instance 1"; do
    # shellcheck disable=SC2086
    if "$CLIENT" $bad >"$work/bad" 2>&1; then fail "took [$bad]"; else rc=$?; fi
    [ "$rc" = 2 ] || fail "[$bad] ended with $rc, not 2"
done
echo "gsd_client_test: passed"
