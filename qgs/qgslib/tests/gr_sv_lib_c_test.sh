#!/bin/sh
# The installed header and both client libraries as a C program uses them (in the
# harness: the stage over /usr), against gspeer gsd: the same program built against
# -lgr_sv_r and against -lgr_sv prints the same lines.
#   gr_sv_lib_c_test.sh OUT_PREFIX PROGRAM.c [CFLAGS]
set -eu
out=$1
src=$2
flags=${3:-}
want='setup 0 library 10 runtime 10
join 0 token 0
approved 1 changed 32 state -
state change 0
approved 5 changed 128 state abc
quit 0'
mkdir -p /x
export QGSD_SUPP_SOCK=/x/sock. HA_SYSPAR_NAME=p1
for lib in gr_sv_r gr_sv; do
    cc -std=c11 -Wall -Wextra -Werror $flags -I/usr/include/zt -o "$out.$lib" "$src" -l$lib
    python3 /usr/lib/zt-test/gspeer gsd --socket /x/sock.p1 --clients /var/ha/soc/grsv.clients.p1 \
        expect type=JOIN approved proto=1 proposer=1.1 current=1.1 changed=32 seq=1 \
        expect type=CHANGE_STATE approved proto=5 proposer=1.1 changed=128 state=abc seq=2 \
        eof >"$out.$lib.peer" 2>&1 &
    peer=$!
    i=0
    until grep -q listening "$out.$lib.peer" 2>/dev/null; do
        i=$((i + 1))
        [ $i -lt 3000 ] || { cat "$out.$lib.peer" >&2; exit 1; }
        sleep 0.01
    done
    got=$("$out.$lib") || { printf 'the program against -l%s failed:\n%s\n' "$lib" "$got" >&2; cat "$out.$lib.peer" >&2; exit 1; }
    wait $peer || { cat "$out.$lib.peer" >&2; exit 1; }
    if [ "$got" != "$want" ]; then
        printf 'against -l%s the program printed:\n%s\nnot:\n%s\n' "$lib" "$got" "$want" >&2
        exit 1
    fi
    echo "ok: -l$lib"
done
