#!/usr/bin/env bash
# A second shell into a running cluster, as from another terminal: tools/run --nodes 2
# holds its shell (fed by this test, the first terminal) while tools/run --shell 2 opens
# one on node 2 (the node's own /tmp, where the first shell left a mark; the host name,
# the clients' settings and the same working directory) and tools/run --shell one on the
# switch (zt-node reaches the nodes). A node the cluster lacks is refused; once the first
# shell has left, --shell says that no cluster runs and ends non-zero, the cluster's
# note gone, a stale one removed. Last, a cluster ended by TERM to its process group.
#   shell.sh TOOLS_RUN STAGE
set -euo pipefail
run=$1 stage=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
# In the build tree, which the cluster shares: its switch removes its note there.
work=$(mktemp -d "$PWD/shell.XXXXXX")
# Where the clusters note themselves: this test's own, so that no other cluster is found.
export ZT_RUN_DIR=$work/run
first=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -z "$first" ] || wait "$first" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The first terminal: the cluster's shell reads what this test writes into the FIFO.
mkfifo "$work/in"
"$run" --stage "$stage" --nodes 2 <"$work/in" >"$work/first" 2>&1 &
first=$!
exec 3>"$work/in"
# typed TEXT LINE: TEXT typed into the first shell, which then printed LINE.
typed() {
  printf '%s\n' "$1" >&3
  local end=$((SECONDS + 100))
  until grep -qx -- "$2" "$work/first"; do
    kill -0 "$first" 2>/dev/null && [ "$SECONDS" -lt "$end" ] || fail "the first shell did not print '$2': $(tail -5 "$work/first")"
    sleep 0.2
  done
}
typed 'zt-node 2 sh -c "echo left by the first shell >/tmp/mark" && echo marked' marked

# From "another terminal": a shell on node 2, one on the switch.
got=$(printf '%s\n' 'hostname' 'cat /tmp/mark' 'echo "$QGSD_SUPP_SOCK $GR_SV_SUBSYS"' 'pwd' | "$run" --shell 2 2>/dev/null) ||
  fail "--shell 2 ended with $?: $got"
want=$(printf '%s\n' "node2: a second shell on node 2; the cluster runs on when you leave it with exit." node2 \
  "left by the first shell" "/var/ha/soc/grsvdsocket grsv" "$PWD")
[ "$got" = "$want" ] || fail "the shell on node 2 printed:
$got
not:
$want"
got=$(printf '%s\n' 'zt-node 1 hostname' 'echo "$ZT_NODES"' 'exit 7' | "$run" --shell 2>/dev/null) && rc=0 || rc=$?
[ "$rc" = 7 ] && [ "$(sed -n '2,3p' <<<"$got")" = "$(printf 'node1\n1 2')" ] ||
  fail "the shell on the switch (status $rc, its exit's): $got"

rc=0
got=$("$run" --shell 3 2>&1 </dev/null) || rc=$?
[ "$rc" = 2 ] && [ "$got" = "tools/run: --shell 3: the cluster has nodes 1 to 2" ] || fail "--shell 3: status $rc: $got"

# The first shell leaves: the cluster ends, and with it its note.
printf 'exit\n' >&3
exec 3>&-
wait "$first" || fail "the first terminal's tools/run ended with $?: $(tail -5 "$work/first")"
first=""
[ -z "$(ls -A "$ZT_RUN_DIR")" ] || fail "notes left behind: $(ls -A "$ZT_RUN_DIR")"
# A note of a process that is not the one it names (this shell, another start time).
echo "$$ 1 2" >"$ZT_RUN_DIR/cluster.$$"
rc=0
got=$("$run" --shell 2 2>&1 </dev/null) || rc=$?
[ "$rc" = 3 ] && grep -q "^tools/run: no cluster runs from here" <<<"$got" || fail "--shell without a cluster: status $rc: $got"
[ ! -e "$ZT_RUN_DIR/cluster.$$" ] || fail "the stale note stayed"

# A cluster ended by TERM to its process group (as timeout(1) sends it): it ends with the
# signal's status and says nothing of the stops it cut short.
setsid "$run" --stage "$stage" --nodes 2 -- sh -c "touch '$work/up'; exec sleep 1000" >"$work/term.out" 2>&1 &
term=$!
end=$((SECONDS + 100))
until [ -e "$work/up" ]; do
  kill -0 "$term" 2>/dev/null && [ "$SECONDS" -lt "$end" ] || fail "the cluster to end did not start: $(cat "$work/term.out")"
  sleep 0.2
done
kill -TERM -- "-$term"
rc=0
wait "$term" || rc=$?
[ "$rc" = 143 ] && [ ! -s "$work/term.out" ] || fail "a cluster ended by TERM: status $rc, it printed: $(cat "$work/term.out")"
echo "shell: ok"
