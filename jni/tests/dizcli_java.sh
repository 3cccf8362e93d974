# Section "java" of the two-node command-line test dizcli_cluster, sourced by its script
# after the section "remote", whose set-up it takes: authd on both nodes with each
# other's host token, node 1's master with testrm's definition and resources, and
# ztdiz.acls granting root@node2. Node 1's resmond -r is started where it does not run
# (remote may leave it stopped); on node 2 a Java program opens a session through a
# ZtIPContactPoint of 10.250.0.1 and enumerates TestClass: its handles are those node 1's
# own client lists (resquery where the stage has it, else the client library's mcprobe,
# which shows each handle's id1 word). A daemon the section started it stops again.
# jni/tests/java_cluster.sh runs it on a cluster of its own until dizcli_cluster does.
#   dizcli_java     (needs the caller's fail and zt-node)
dizcli_java() {
  local jni root expect listed out rc=0 bin=/usr/sbin/kestiv/bin started=0
  jni=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  root=$(cd "$jni/../.." && pwd)
  if ! zt-node 1 ss -Hltn 'sport = :6790' | grep -q .; then
    zt-node 1 env RESMOND_ARGS=-r "$root/tools/run" --resmond || fail "java: tools/run --resmond on node 1"
    started=1
  fi
  for _ in $(seq 300); do
    zt-node 1 ss -Hltn 'sport = :6790' | grep -q . && zt-node 1 test -S /run/testrm.ctl &&
      zt-node 1 /usr/lib/zt-test/mcprobe start2 local -- enum-bp TestClass - 2>/dev/null | grep -q 'handles:[1-9]' &&
      break
    sleep 0.2
  done
  zt-node 1 test -S /run/testrm.ctl || fail "java: testrm did not start on node 1"
  if zt-node 1 test -x "$bin/resquery"; then
    listed=$(zt-node 1 "$bin/resquery" -s 'TestClass::') || fail "java: node 1's resquery: $listed"
    expect=$(awk '{ printf "%s%s:%s:%s:%s:%s\n", substr($2, 3), substr($1, 3), substr($3, 3), substr($4, 3),
                   substr($5, 3), substr($6, 3) }' <<<"$listed")
  else
    listed=$(zt-node 1 /usr/lib/zt-test/mcprobe start2 local -- query-p-select-bp TestClass - Name) ||
      fail "java: node 1's mcprobe: $listed"
    expect=$(sed -n 's/^record=errnum:0 handle:\([0-9]*\) .*/\1/p' <<<"$listed" | xargs printf '%08x\n')
  fi
  [ -n "$expect" ] || fail "java: node 1 lists no TestClass handles: $listed"
  # shellcheck disable=SC2086
  out=$(zt-node 2 "$jni/java_run.sh" /usr/lib/librezazid.so -- /usr/lib/jvm/default-java/bin/java \
    -Djava.library.path=/usr/lib:/usr/lib/zt-test/java \
    -cp /usr/lib/zt-test/java/dizjava.jar:/usr/lib/zt-test/java/zt_jnitests.jar JavaMcTest remote 10.250.0.1 \
    $expect 2>&1) || rc=$?
  [ "$rc" = 0 ] && grep -Eq '^[0-9]+ passed, 0 failed$' <<<"$out" || fail "java: node 2's JavaMcTest remote: $out"
  echo "t=$SECONDS s: node 2's Java session to 10.250.0.1 read node 1's TestClass handles:" $expect >&2
  if [ "$started" = 1 ]; then
    zt-node 1 "$bin/svcdown" -s ztdiz >/dev/null || fail "java: svcdown on node 1"
    for _ in $(seq 300); do
      zt-node 1 "$bin/svcls" -s ztdiz | grep -q inoperative && break
      sleep 0.2
    done
  fi
  echo "dizcli_cluster: java passed"
}
