# Section "java" of the two-node command-line test dizcli_cluster, sourced by its script
# and run after its section "remote", whose authd pair (each node's host token in the
# other's trusted host list) and node 1's master it takes: node 1's resmond -r with testrm
# serving R1 and R2 and an access list granting root@node2; on node 2 a Java program opens
# a session through a ZtIPContactPoint of 10.250.0.1 and enumerates TestClass: its
# handles are those node 1's resquery lists, and node 1's resmond names root@node2 as the
# session's identity. Node 1 is left as remote leaves it: resmond stopped, testrm ended,
# no manager definition, resources or access list.
#   dizcli_java     (needs the caller's fail, zt-node and, where it sets it, path)
dizcli_java() {
  local jni run expect listed out rc=0 bin=/usr/sbin/kestiv/bin cmds=${path:-PATH=/usr/sbin/kestiv/bin:/usr/bin:/bin}
  jni=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  run=$jni/../../tools/run
  zt-node 1 sh -c "mkdir -p /usr/sbin/kestiv/cfg/rmdefs && cp /usr/lib/zt-test/cdb/TestRM.mdef /usr/sbin/kestiv/cfg/rmdefs/ &&
    printf 'R1 1\nR2 2\n' >/var/zt/cfg/testrm.resources &&
    printf 'DEFAULT\n root@LOCALHOST * rw\n root@node2 * rw\n' >/var/zt/cfg/ztdiz.acls &&
    chmod 0644 /var/zt/cfg/testrm.resources /var/zt/cfg/ztdiz.acls && rm -f /var/zt/IW/log/mc/trace"
  zt-node 1 env RESMOND_ARGS="-r -d sec=2" "$run" --resmond || fail "java: tools/run --resmond on node 1"
  for _ in $(seq 300); do
    zt-node 1 ss -Hltn 'sport = :6790' | grep -q . && zt-node 1 test -S /run/testrm.ctl && break
    sleep 0.2
  done
  zt-node 1 test -S /run/testrm.ctl || fail "java: testrm did not start on node 1"
  listed=$(zt-node 1 env "$cmds" resquery -s 'TestClass::') || fail "java: node 1's resquery: $listed"
  # "0xLLLL 0xHHHH 0xW1 0xW2 0xW3 0xW4": the header's low half, its high half, the id words.
  expect=$(awk '{ printf "%s%s:%s:%s:%s:%s\n", substr($2, 3), substr($1, 3), substr($3, 3), substr($4, 3),
                 substr($5, 3), substr($6, 3) }' <<<"$listed")
  [ "$(wc -l <<<"$expect")" = 2 ] || fail "java: node 1's resquery listed: $listed"
  # shellcheck disable=SC2086
  out=$(zt-node 2 "$jni/java_run.sh" /usr/lib/librezazid.so -- /usr/lib/jvm/default-java/bin/java \
    -Djava.library.path=/usr/lib:/usr/lib/zt-test/java \
    -cp /usr/lib/zt-test/java/dizjava.jar:/usr/lib/zt-test/java/zt_jnitests.jar JavaMcTest remote 10.250.0.1 \
    $expect 2>&1) || rc=$?
  [ "$rc" = 0 ] && grep -Eq '^[0-9]+ passed, 0 failed$' <<<"$out" || fail "java: node 2's JavaMcTest remote: $out"
  zt-node 1 $bin/traceview /var/zt/IW/log/mc/trace | grep -q 'identity "root@node2"' ||
    fail "java: node 1's resmond did not see root@node2"
  echo "t=$SECONDS s: node 2's Java session to 10.250.0.1 read node 1's TestClass handles as root@node2" >&2
  zt-node 1 $bin/svcdown -s ztdiz >/dev/null || fail "java: svcdown on node 1"
  for _ in $(seq 300); do
    zt-node 1 $bin/svcls -s ztdiz | grep -q inoperative && break
    sleep 0.2
  done
  zt-node 1 sh -c 'test -S /run/testrm.ctl && echo exit | socat -t 5 - UNIX-CONNECT:/run/testrm.ctl >/dev/null' || true
  zt-node 1 rm -f /usr/sbin/kestiv/cfg/rmdefs/TestRM.mdef /var/zt/cfg/ztdiz.acls /var/zt/cfg/testrm.resources
  echo "dizcli_cluster: java passed"
}
