#!/bin/sh
# The binding, in the harness: the installed library neither links the procedural one
# nor exports the start-up library's names; the procedural library is loaded once by
# its soname, and a process that cannot load it, or misses one of its names, aborts
# saying why.   gscl_binding_test.sh HELPER FAKE_LIB_DIR
set -u
helper=$1 fake=$2
fail=0
no() { echo "FAIL: $*"; fail=1; }
lib=/usr/lib/libgrpwrap.so.1
[ -e "$lib" ] || no "$lib is not installed"
n=$(ldd "$lib" | grep -c gr_sv_r)
[ "$n" = 0 ] || no "ldd lists gr_sv_r $n times"
objdump -T "$lib" | grep -q ' dae_' && no "dae_ names exported: $(objdump -T "$lib" | grep -c ' dae_')"

# Two first dispatches at once load the library once (one init call for it).
out=$(LD_DEBUG=files "$helper" two 2>&1)
inits=$(printf '%s\n' "$out" | grep 'calling init' | grep -c 'libgr_sv_r\.so\.1')
[ "$inits" = 1 ] || no "libgr_sv_r initialized $inits times"
[ "$(printf '%s\n' "$out" | grep -c '^dispatch rc=')" = 2 ] || no "not both dispatches returned: $out"

# Off the loader's path, and with a name missing: the first dispatch says so and aborts.
real=$(readlink -f /usr/lib/libgr_sv_r.so.1)
while read -r what env want; do
  if [ "$what" = absent ]; then
    mv "$real" "$real.away"
    err=$("$helper" one 2>&1 >/dev/null); rc=$?
    mv "$real.away" "$real"
  else
    err=$(env "$env" "$helper" one 2>&1 >/dev/null); rc=$?
  fi
  [ "$rc" = 134 ] || no "$what: status $rc, not SIGABRT"
  printf '%s\n' "$err" | grep -q "^$want" || no "$what: said '$err', not '$want'"
done <<TABLE
absent - dlopen libgr_sv_r.so.1 errno=
missing LD_LIBRARY_PATH=$fake dlsym gr_sv_get_node_number
TABLE
[ "$fail" = 0 ] && echo "binding: all checks passed"
exit $fail
