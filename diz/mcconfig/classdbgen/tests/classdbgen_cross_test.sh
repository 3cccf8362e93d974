#!/bin/sh
# classdbgen against dizcdb, byte for byte: the test database (and a second class under
# a second manager) written as the assembler's inputs by `dizcdb mkcdef`, assembled from
# two directories, equals `dizcdb mkcdb` of the same description but for the time of
# assembly (bytes 17 to 24, counted from 1 as cmp counts). Perl's unpack reads the header,
# the checksum and the section order; strace shows which inputs were opened.
#   classdbgen_cross_test.sh CLASSDBGEN SOURCE_DIR
set -eu
gen=$1
src=$2
T=$(mktemp -d /tmp/classdbgen_cross.XXXXXX)
trap 'rm -rf "$T"' EXIT
export PYTHONDONTWRITEBYTECODE=1
dizcdb() { python3 "$src/diz/mcdaemon/tests/dizcdb" "$@"; }
fail() { echo "classdbgen_cross_test: $*" >&2; exit 1; }

# The description: test.json and SecondClass (TestClass's definition under another name
# and id) served by OtherRM. OrphanClass has no map entry, so it can be no input; the
# header is what an assembled one holds ('fmt1', revision 0), and the classes are in the
# order the inputs' names sort in (".cdef" before "a.cdef").
python3 - "$src/diz/mcdaemon/tests/cdb/test.json" "$T/desc.json" <<'PY'
import copy, json, sys
d = json.load(open(sys.argv[1]))
d["header"] = {"word2": 0x666D7431, "word3": 0, "time": [0, 0]}
test = next(c for c in d["classes"] if c["name"] == "TestClass")
second = copy.deepcopy(test)
second.update(name="SecondClass", id=70)
d["classes"] = [second, test]
d["managers"] = [{"name": "TestRM"}, {"name": "OtherRM"}]
d["maps"].append({"class": "SecondClass", "manager": "OtherRM", "catalog": "zt_second.cat", "set": 2,
                  "first_key": 2, "last_key": 2})
json.dump(d, open(sys.argv[2], "w"))
PY
dizcdb mkcdef "$T/desc.json" "$T/made" "$T/classids.map"
mkdir "$T/d1" "$T/d2"
mv "$T/made/0001-TestClass.cdef" "$T/d1/a.cdef"
mv "$T/made/0000-SecondClass.cdef" "$T/d2/.cdef"
# d2's a.cdef is shadowed by d1's, a.cdef.cdef is no input name: neither may be read.
echo "never read" >"$T/d2/a.cdef"
cp "$T/d2/.cdef" "$T/d2/a.cdef.cdef"
dizcdb mkcdb "$T/desc.json" "$T/want.cdb"

run() {
  DIZ_CLASSDBGEN_INPUT_DIRECTORY=$T/d1:$T/d2 DIZ_CLASSDBGEN_OUTPUT_DIRECTORY=$T "$@" "$T/classids.map"
}
# The leak checker cannot run under ptrace: a sanitizer build's traced run goes without it
# (the untraced runs below keep it).
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  strace -f -e trace=open,openat -o "$T/trace" sh -c "DIZ_CLASSDBGEN_INPUT_DIRECTORY=$T/d1:$T/d2 \
  DIZ_CLASSDBGEN_OUTPUT_DIRECTORY=$T exec $gen $T/classids.map" || fail "classdbgen exit $?"
grep -q "\"$T/d2/.cdef\"" "$T/trace" || fail ".cdef was not read"
grep -q "\"$T/d1/a.cdef\"" "$T/trace" || fail "d1/a.cdef was not read"
if grep -q -e "\"$T/d2/a.cdef\"" -e "a.cdef.cdef\"" "$T/trace"; then fail "a shadowed or misnamed input was opened"; fi
cp "$T/assembled.cdb" "$T/out1"

# Perl's reading: word 0 = size - 4, 'fmt1' at 8, the output rule's checksum (words 0, 2,
# 3 and from 24 on), the managers first, then per class its class, variable-class and
# map sections.
perl -e '
  binmode STDIN; local $/; $_ = <STDIN>; my @w = unpack("V*", $_);
  die "word 0\n" unless $w[0] == length($_) - 4;
  die "format\n" unless $w[2] == 0x666D7431;
  my $x = $w[0] ^ $w[2] ^ $w[3]; $x ^= $w[$_] for 6 .. $#w;
  die "checksum\n" unless $x == $w[1];
  my @types = map { $w[20 + 4 * $_] } 0 .. $w[6] - 1;
  die "order @types\n" unless "@types" eq "3 3 5 6 5 4 6";
  my ($rm, $cls) = unpack("x28 v v", $_);
  die "ids $rm $cls\n" unless $rm == 1 && $cls == 70;
' <"$T/out1" || fail "Perl reads the assembled file otherwise"

# dizcdb's layout of the same description: equal but the time of assembly.
[ "$(stat -c %s "$T/out1")" = "$(stat -c %s "$T/want.cdb")" ] || fail "sizes differ"
diff=$(cmp -l "$T/out1" "$T/want.cdb" | awk '$1 < 17 || $1 > 24') || true
[ -z "$diff" ] || fail "differs from dizcdb mkcdb: $diff"
# A second run differs from the first only there, and dizcdb reads the same version.
run "$gen" || fail "second run"
diff=$(cmp -l "$T/out1" "$T/assembled.cdb" | awk '$1 < 17 || $1 > 24') || true
[ -z "$diff" ] || fail "two runs differ: $diff"
[ "$(dizcdb version "$T/out1")" = "$(dizcdb version "$T/want.cdb")" ] || fail "versions differ"
echo "classdbgen_cross_test: assembled $(stat -c %s "$T/out1") bytes equal dizcdb's but the time"
