#!/usr/bin/env bash
# Nothing a harnessed node writes reaches this machine, wherever it writes: not through
# tools/run, not from the switch or a node of zt-cluster, not into a directory that does
# not exist here, not into a system directory named with --bind. Only the trees the
# caller shares keep what is written there: a --bind directory (and nothing beside it).
set -euo pipefail
run=$1 cluster=$2 testhost=$3 stage=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
tag="zt-leak-$$-$RANDOM"
# Where a node might write (a trailing "/" makes a directory, else a file): the top of
# the root, directories of the host, one that does not exist here, and the places the
# harness always kept private.
targets=(/"$tag"/ /opt/"$tag"/ /srv/"$tag" /home/"$tag"/ /mnt/"$tag" /usr/local/"$tag"/
         /var/tmp/"$tag" /nonexistent/"$tag"/file /etc/"$tag" /root/"$tag" /tmp/"$tag"/)
shared=$(mktemp -d /var/tmp/zt-shared-XXXXXX)
cleanup() {
  rm -rf "$shared" "${targets[@]}" "$shared-$tag"
  rmdir /nonexistent/"$tag" /nonexistent 2>/dev/null || true
}
trap cleanup EXIT
for t in "${targets[@]}"; do
  [ ! -e "$t" ] || fail "$t exists before the test"
done

# Writes every target and checks that it sees them all.
writer='
  for t in "$@"; do
    case "$t" in */) mkdir -p "$t" ;; *) mkdir -p "${t%/*}" && echo x >"$t" ;; esac
    [ -e "$t" ] || { echo "$t was not written" >&2; exit 1; }
  done'
absent='
  for t in "$@"; do
    [ ! -e "$t" ] || { echo "$t is there" >&2; exit 1; }
  done'
left_on_host() {
  local t
  for t in "${targets[@]}"; do
    [ ! -e "$t" ] || fail "$1 left $t on this machine"
  done
  [ ! -e /nonexistent ] || fail "$1 left /nonexistent on this machine"
}

"$run" --stage "$stage" -- bash -c "$writer" _ "${targets[@]}" || fail "tools/run: the node could not write"
left_on_host "tools/run"

# Each node writes, and neither the other node nor the switch sees it; then the switch.
"$cluster" --stage "$stage" --nodes 2 -- bash -c '
  writer=$1 absent=$2; shift 2
  zt-node 1 bash -c "$writer" _ "$@" || exit 1
  zt-node 2 bash -c "$absent" _ "$@" || { echo "node 2 sees what node 1 wrote" >&2; exit 1; }
  zt-node 2 bash -c "$writer" _ "$@" || exit 1
  bash -c "$absent" _ "$@" || { echo "the switch sees what the nodes wrote" >&2; exit 1; }
  bash -c "$writer" _ "$@"
' _ "$writer" "$absent" "${targets[@]}" || fail "zt-cluster: a node or the switch"
left_on_host "zt-cluster"

# A directory named with --bind is shared, what lies beside it is not; a system
# directory is refused.
while read -r dir; do
  rc=0
  err=$("$testhost" --stage "$stage" --bind "$shared" --bind "$dir" -- bash -c "$writer" _ "${targets[@]}" 2>&1) ||
    rc=$?
  [ "$rc" = 2 ] && grep -qF -- "--bind $dir: a system directory stays private" <<<"$err" ||
    fail "--bind $dir: status $rc: $err"
done <<'EOF'
/etc
/var
/usr/sbin
/usr/lib
/proc
/
EOF
left_on_host "zt-testhost --bind of a system directory"
"$testhost" --stage "$stage" --bind "$shared" -- \
  bash -c "echo kept >'$shared/file' && mkdir '$shared-$tag' && $writer" _ "${targets[@]}" ||
  fail "--bind: the node could not write"
[ "$(cat "$shared/file")" = kept ] || fail "what the node wrote in a --bind directory was lost"
[ ! -e "$shared-$tag" ] || fail "a directory beside the --bind one reached this machine"
left_on_host "zt-testhost --bind"
echo "leak ok"
