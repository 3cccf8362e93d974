#!/usr/bin/env bash
# showmsg and showmsgmap on a node of the harness (showmsgmap runs /usr/bin/showmsg):
# each row compares standard output and standard error byte for byte with what printf(1)
# makes (od -c shows a difference), and the exit status; catalogs are made by gencat,
# maps written here; showmsgmap's process tree is read under strace.
#   msgcmds.sh   (ZT_CMDS_BIN: a directory whose commands come first, such as a sanitizers' build)
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
export PATH=${ZT_CMDS_BIN:+$ZT_CMDS_BIN:}/usr/sbin/kestiv/bin:$PATH
unset ZT_MSGIDS MSGMAPPATH NLSPATH
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

# row WHY STATUS OUT ERR CMD...: OUT and ERR are printf(1) formats (no arguments) of the
# exact bytes expected.
row() {
  local why=$1 status=$2 out=$3 err=$4 got=0
  shift 4
  "$@" >"$T/out" 2>"$T/err" || got=$?
  # shellcheck disable=SC2059
  printf "$out" >"$T/want_out"
  # shellcheck disable=SC2059
  printf "$err" >"$T/want_err"
  cmp -s "$T/out" "$T/want_out" || fail "$why: standard output
$(od -c "$T/out")
--- wanted
$(od -c "$T/want_out")"
  cmp -s "$T/err" "$T/want_err" || fail "$why: standard error
$(od -c "$T/err")
--- wanted
$(od -c "$T/want_err")"
  [ "$got" = "$status" ] || fail "$why: exit status $got, not $status"
}

# ---- showmsg ---------------------------------------------------------------------------------
flag='%1$s: 2612-001 Not a recognized flag: %2$s.'
row "the identifier left out, no newline" 0 'prog: Not a recognized flag: -x.' '' \
  showmsg nosuch.cat 1 "$flag" prog -x
row "ZT_MSGIDS keeps it" 0 'prog: 2612-001 Not a recognized flag: -x.' '' \
  env ZT_MSGIDS=1 showmsg nosuch.cat 1 "$flag" prog -x
row "escapes of the default text" 0 'a\tbAA' '' showmsg nosuch.cat 1 'a\tb\x41\101'
row "more escapes" 0 '\b\f\n\r\vB|x414|400|q|%%|\033' '' \
  showmsg nosuch.cat 1 '\b\f\n\r\v\x4142|\x414|\400|\q|%%|\33'
row "an insert is its argument as given" 0 'a\\tb-c$d' '' showmsg nosuch.cat 1 '%s-%ld' 'a\tb' 'c$d'
row "the twelfth argument" 0 'l' '' showmsg nosuch.cat 1 '%12$s' a b c d e f g h i j k l
row "an index beyond the arguments" 1 '' \
  '\nshowmsg: 1312-042 Invalid argument index in message.  May need\nmore arguments on the command line.\n' \
  showmsg nosuch.cat 1 '%2$s' a
row "both kinds of conversion: what came before stays" 1 'a ' \
  '\nshowmsg: 1312-040 Either all conversion specification in the message\nmust be in the %%n$ format or none of them should be in this format.\n' \
  showmsg nosuch.cat 1 '%s %1$s' a
row "a positional conversion without \$" 1 '' \
  '\nshowmsg: 1312-041 The message is missing a $ in a conversion\nspecification of type %%n$\n' \
  showmsg nosuch.cat 1 '%1s' a
row "another conversion" 1 'x' \
  '\nshowmsg: 1312-043 Messages must use a supported conversion\nspecifier, either %%s or %%ld.\n' \
  showmsg nosuch.cat 1 'x%d' 5
row "no message and no default" 1 '' '\nshowmsg: 1312-044 Missing a default message.\n' showmsg nosuch.cat 1
usage='Usage: showmsg [-s SetNumber] CatalogName MessageNumber ['"'"'default'"'"' [Argument...]]\n'
for args in "x" "-s 1 x" "x 1y" "x 0" "-s x y 1" "x -s" "x ''"; do
  eval "set -- $args"
  row "usage for: $args" 1 '' "$usage" showmsg "$@"
done

# A gencat catalog wins over the default text, and its text is not escaped.
printf '$set 2\n3 Cat %%1$s \\\\x41\n' >"$T/demo.msg"
gencat "$T/demo.cat" "$T/demo.msg"
row "the catalog's message, not escaped" 0 'Cat v \\x41' '' \
  env NLSPATH="$T/%N" showmsg -s 2 demo.cat 3 'Default %1$s' v
row "the set after the catalog name" 0 'Cat v \\x41' '' env NLSPATH="$T/%N" showmsg demo.cat -s 2 3 'D' v
row "a message the catalog lacks: the default" 0 'D v' '' env NLSPATH="$T/%N" showmsg -s 2 demo.cat 4 'D %1$s' v

# ---- showmsgmap ------------------------------------------------------------------------------
printf 'hello 3 1 "Hello %%1$s"\nquoted\t4\t1\t'"'"'a $b'"'"'"c \\"d\\" \\$e \\`f\\`"g\n' >"$T/demo.set1.map"
printf '\nhello 3 1 "x"\n' >"$T/demo.set2.map"
arg='$(touch '"$T"'/pwned);"x'
# (LeakSanitizer cannot run under ptrace: a sanitizers' build checks no leaks here.)
MSGMAPPATH="$T" ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq -e trace=execve -o "$T/trace" showmsgmap set1 demo.cat hello "$arg" >"$T/out" \
  2>"$T/err" || fail "showmsgmap under strace: $(cat "$T/err")"
[ "$(cat "$T/out")" = "Hello $arg" ] || fail "the argument as given: $(od -c "$T/out")"
[ ! -e "$T/pwned" ] || fail "the argument ran"
# The programs started: showmsgmap itself (by strace), then showmsg alone, no shell.
execs=$(grep 'execve(' "$T/trace" | grep ' = 0$' | sed 's/.*execve("\([^"]*\)".*/\1/')
[ "$(grep -c . <<<"$execs")" = 2 ] && [ "$(sed -n 1p <<<"$execs")" = "$(command -v showmsgmap)" ] &&
  [ "$(sed -n 2p <<<"$execs")" = /usr/bin/showmsg ] ||
  fail "one execve of /usr/bin/showmsg, none of a shell: $execs"
row "the map's quoting taken away, nothing run" 0 'a $bc "d" $e `f`g' '' \
  env MSGMAPPATH="$T" showmsgmap set1 demo.cat quoted
row "the map's set 1 of the catalog, which has no message 3 there" 0 'Hello v' '' \
  env MSGMAPPATH="$T" NLSPATH="$T/%N" showmsgmap set1 demo.cat hello v
printf 'hello 3 2 "x"\n' >"$T/demo.set3.map"
row "the map's set number reaches showmsg" 0 'Cat v \\x41' '' \
  env MSGMAPPATH="$T" NLSPATH="$T/%N" showmsgmap set3 demo.cat hello v
row "a catalog name without a dot" 1 '' \
  'showmsgmap: 2525-004 Cannot display message from script: improperly formed catalog name (demo).\n' \
  showmsgmap set1 demo hello
row "an empty line before the wanted one" 1 '' \
  "showmsgmap: 2525-006 Cannot display message from script: error in message map file $T/demo.set2.map at line 1.\n" \
  env MSGMAPPATH="$T" showmsgmap set2 demo.cat hello
row "two arguments" 1 '' 'showmsgmap: 2525-000 Cannot display message from script: missing arguments (2).\n' \
  showmsgmap set1 demo.cat
row "no such name" 1 '' 'showmsgmap: 2525-007 Cannot display message from script: cannot find message name nope.\n' \
  env MSGMAPPATH="$T" showmsgmap set1 demo.cat nope
row "no map" 1 '' \
  'showmsgmap: 2525-005 Cannot display message from script: cannot open message map file /usr/sbin/kestiv/msgmaps/demo.set1.map.\n' \
  showmsgmap set1 demo.cat hello
long=$(printf 'x%.0s' $(seq 64))
row "a set name of 64 characters" 1 '' \
  "showmsgmap: 2525-001 Cannot display message from script: set name too long ($long).\n" \
  showmsgmap "$long" demo.cat hello
row "a catalog name of 64 characters" 1 '' \
  "showmsgmap: 2525-002 Cannot display message from script: catalog name too long ($long).\n" \
  showmsgmap set1 "$long" hello
name=$(printf 'n%.0s' $(seq 256))
row "a message name of 256 characters" 1 '' \
  "showmsgmap: 2525-003 Cannot display message from script: message name too long ($name).\n" \
  showmsgmap set1 demo.cat "$name"
dir=/$(printf 'd%.0s' $(seq 250))
row "a map path over 255 characters" 1 '' \
  "showmsgmap: 2525-005 Cannot display message from script: cannot open message map file $dir/demo.set1.map.\n" \
  env MSGMAPPATH="$dir" showmsgmap set1 demo.cat hello
[ -d /usr/sbin/kestiv/msgmaps ] || fail "no map directory"
echo "msgcmds: passed"
