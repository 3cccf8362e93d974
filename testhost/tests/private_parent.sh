#!/usr/bin/env bash
# A checkout whose parents other users cannot enter (a clone in a 0700 home, a mktemp
# directory): inside the harness, a step run as nobody still reaches the checkout and its
# build tree, on the node itself, in a harness inside it and on a node of a cluster;
# and no mode on the host changes. Two places: under /tmp, which the harness shares a
# whole directory of, and under /var/tmp, which it shares the trees of.
set -euo pipefail
testhost=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "private_parent: needs root (setpriv to nobody)"; exit 77; }
unset ZT_SOURCE_DIR ZT_BINARY_DIR ZT_TESTHOST_BINDS
made=()
trap 'rm -rf "${made[@]}"' EXIT

try() { # base: a clone beneath two private parents of base, then the step as nobody
  local d clone modes got want
  d=$(mktemp -d "$1/zt-private-XXXXXX")
  made+=("$d")
  clone=$d/home/p/zt
  mkdir -p "$clone/build"
  chmod 0700 "$d" "$d/home" "$d/home/p"
  cp -a "$testhost" "$clone/testhost"
  echo "from the checkout" >"$clone/mark"
  echo "from the build tree" >"$clone/build/mark"
  cat >"$clone/build/step" <<'STEP'
#!/bin/sh
# As nobody: what the checkout and the build tree hold, and where it runs.
exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- sh -c 'cat "$1/../mark" "$1/mark" && pwd' sh "${0%/*}"
STEP
  chmod 0755 "$clone/build/step"
  modes=$(stat -c '%a %n' "$d" "$d/home" "$d/home/p")
  want="from the checkout
from the build tree
$clone/build"
  got=$(cd "$clone/build" && "$clone/testhost/zt-testhost" -- "$clone/build/step" 2>&1) ||
    fail "$1: on the node: $got"
  [ "$got" = "$want" ] || fail "$1: on the node: '$got'"
  got=$(cd "$clone/build" && "$clone/testhost/zt-testhost" -- "$clone/testhost/zt-testhost" -- "$clone/build/step" 2>&1) ||
    fail "$1: in a harness inside the harness: $got"
  [ "$got" = "$want" ] || fail "$1: in a harness inside the harness: '$got'"
  got=$(cd "$clone/build" && "$clone/testhost/zt-cluster" --nodes 1 -- zt-node 1 "$clone/build/step" 2>&1) ||
    fail "$1: on a node of a cluster: $got"
  [ "$got" = "$want" ] || fail "$1: on a node of a cluster: '$got'"
  [ "$(stat -c '%a %n' "$d" "$d/home" "$d/home/p")" = "$modes" ] || fail "$1: a mode on the host changed"
}
# A directory named by --bind in a private directory at the top of /tmp (where the fuzz
# targets' scratch corpora lie, side by side): the harness shares the whole top directory
# and binds its entries again, while runs beside it remove theirs. The start goes on, and
# what it was to share is there.
siblings() {
  local d got
  d=$(mktemp -d /tmp/zt-private-XXXXXX)
  made+=("$d")
  mkdir "$d/mine" "$d"/gone.{1..300}
  echo "mine" >"$d/mine/mark"
  (for i in {300..1}; do rmdir "$d/gone.$i"; done) &
  got=$("$testhost/zt-testhost" --bind "$d/mine" -- cat "$d/mine/mark" 2>&1) ||
    fail "entries going while shared: $got"
  wait
  [ "$got" = "mine" ] || fail "entries going while shared: '$got'"
}
try /tmp
try /var/tmp
for round in 1 2 3; do siblings; done
echo "private parents ok"
