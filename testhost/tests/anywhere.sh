#!/usr/bin/env bash
# A checkout and a build tree under /tmp, which the harness replaces with a private one:
# the harness (a copy of it in that checkout) still runs the build's programs there, on
# its stage, in the caller's working directory, and what they write in the build tree
# stays, while the rest of the host's /tmp remains out of sight. The same on a cluster.
set -euo pipefail
testhost=$1
# Only the trees made here are shared: the test's own (a clone under /tmp) would show in
# the private /tmp.
unset ZT_SOURCE_DIR ZT_BINARY_DIR ZT_TESTHOST_BINDS
fail() { echo "FAIL: $*" >&2; exit 1; }
d=$(mktemp -d /tmp/zt-anywhere-XXXXXX)
other=$(mktemp -d /tmp/zt-elsewhere-XXXXXX)
trap 'rm -rf "$d" "$other"' EXIT

mkdir -p "$d/src" "$d/build/sub" "$d/build/stage/usr/share"
cp -a "$testhost" "$d/src/testhost"
echo staged >"$d/build/stage/usr/share/zt-anywhere"
echo hidden >"$other/file"
cat >"$d/build/prog" <<'EOF'
#!/bin/sh
# Run inside: says where it is and what it sees, and leaves a mark in the build tree.
echo "$(pwd) $(cat /usr/share/zt-anywhere) $(ls /tmp | tr '\n' ' ')"
echo "$1" >"${0%/*}/out.$1"
EOF
chmod +x "$d/build/prog"
base=${d#/tmp/}
want="$d/build/sub staged $base "

got=$(cd "$d/build/sub" && "$d/src/testhost/zt-testhost" --stage "$d/build/stage" -- "$d/build/prog" host)
[ "$got" = "$want" ] || fail "harnessed: '$got', not '$want'"
[ "$(cat "$d/build/out.host")" = host ] || fail "the mark in the build tree was lost"

# A build tree elsewhere, named by the test environment: what it writes there stays too.
tree=$(mktemp -d /var/tmp/zt-anywhere-XXXXXX)
trap 'rm -rf "$d" "$other" "$tree"' EXIT
cp "$d/build/prog" "$tree/prog"
got=$(cd / && ZT_BINARY_DIR=$tree "$d/src/testhost/zt-testhost" --stage "$d/build/stage" -- \
      sh -c "'$tree/prog' env && test ! -e '$other/file' && ls /tmp")
[ "$(tail -1 <<<"$got")" = "$base" ] || fail "/tmp shows more than the caller's trees: $got"
[ "$(cat "$tree/out.env")" = env ] || fail "the mark in the build tree named by ZT_BINARY_DIR was lost"

got=$(cd "$d/build/sub" &&
      "$d/src/testhost/zt-cluster" --stage "$d/build/stage" --nodes 2 -- zt-node 2 "$d/build/prog" node)
[ "$got" = "$want" ] || fail "on a node: '$got', not '$want'"
[ "$(cat "$d/build/out.node")" = node ] || fail "the mark of the node was lost"

# A clone with its build tree inside, in a directory of /tmp that holds other trees
# (someone's many checkouts): only the clone is shared, not what lies beside it.
mkdir -p "$d/src/build/stage/usr/share" "$d/beside"
echo staged >"$d/src/build/stage/usr/share/zt-anywhere"
got=$(cd "$d/src" && "$d/src/testhost/zt-testhost" --stage "$d/src/build/stage" -- \
      sh -c "cat /usr/share/zt-anywhere && test ! -e '$d/beside' && ls '$d'")
[ "$got" = "$(printf 'staged\nsrc')" ] || fail "a clone beside other trees under /tmp: '$got'"
echo "anywhere ok"
