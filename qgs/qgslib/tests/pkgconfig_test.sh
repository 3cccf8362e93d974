#!/usr/bin/env bash
# The client libraries' pkg-config files as a user builds with them: a small program per
# library, compiled and linked with nothing but "pkg-config --cflags --libs NAME", from
# this machine against the stage (PKG_CONFIG_SYSROOT_DIR, the files read from the stage
# alone) and on a harnessed node, where the stage is the installation and the program
# runs. EXTRA: flags a build's libraries need of every program (the sanitizers').
#   pkgconfig_test.sh HARNESS STAGE WORKDIR [EXTRA]
set -euo pipefail
harness=$1 stage=$2 work=$3 extra=${4:-}
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

# builds NAME COMPILER WANT < PROGRAM: the program, built with NAME's flags, prints WANT.
builds() {
  local name=$1 compiler=$2 want=$3 src flags got
  src=$work/$name.$([ "$compiler" = cc ] && echo c || echo cc)
  cat >"$src"
  # From this machine: the stage's files only, their paths under the stage.
  flags=$(PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_LIBDIR=$stage/usr/lib/pkgconfig pkg-config --cflags --libs "$name") ||
    fail "$name: pkg-config finds no $name in the stage"
  # shellcheck disable=SC2086 # the flags are words
  "$compiler" $extra -o "$work/$name.host" "$src" $flags 2>"$work/$name.err" ||
    fail "$name: the link from this machine failed ($compiler $src $flags): $(cat "$work/$name.err")"
  # On a node: the build line as the guide gives it, then the program.
  got=$("$harness" --stage "$stage" -- sh -c '"$0" $4 -o "$1" "$2" $(pkg-config --cflags --libs "$3") && "$1"' \
    "$compiler" "$work/$name.node" "$src" "$name" "$extra" 2>&1) || fail "$name: on a node: $got"
  [ "$got" = "$want" ] || fail "$name: the program printed '$got', not '$want'"
  echo "$name: linked from this machine and on a node, where it printed '$got'"
}

builds gr_sv_r cc "10 0" <<'EOF'
#include <gr_sv.h>
#include <stdio.h>
int main(void) { printf("%d %d\n", gr_sv_library_version, gr_sv_quit()); return 0; }
EOF
builds gr_sv cc "1" <<'EOF'
#include <gr_sv.h>
#include <stdio.h>
int main(void) { printf("%d\n", gr_sv_get_limits(0) == GR_SV_NOT_OK); return 0; }
EOF
builds grpwrap c++ "groups 6" <<'EOF'
#include <gscl.h>
#include <stdio.h>
int main() { kestiv_gscl_V1::GSString s("group"); s += "s"; printf("%s %d\n", (char *)s, s.length()); return 0; }
EOF
# The error objects it leaves come from the utility library, which the file names too.
builds monclient cc "1" <<'EOF'
#include <mc_api.h>
#include <stdio.h>
int main(void) { cu_error_t *e = 0; printf("%d\n", mc_free_response_1(0) != 0); cu_get_error_1(&e); cu_rel_error_1(e); return 0; }
EOF
# The resource manager library, for a manager in C (its methods table filled in).
builds resmgrapi cc "1" <<'EOF'
#include <rm_api.h>
#include <stdio.h>
int main(void) { rm_RMCP_methods_t m; printf("%d\n", rm_get_default_RMCP_methods(&m) == 0 && m.DispatchRequests != 0); return 0; }
EOF
# The framework, for a manager in C++ (its attribute definitions looked up by name).
builds resmgr c++ "1" <<'EOF'
#include <rmf.h>
#include <stdio.h>
using namespace kestiv_rmf;
int main() { RMPersAttrDefs d[2] = {{const_cast<char *>("Name")}, {const_cast<char *>("Step")}}; printf("%u\n", RMlookupPersAttrId(d, 2, "Step")); return 0; }
EOF
# The client objects (the bytes a request packs a string value into, its end included).
builds resclient c++ "5" <<'EOF'
#include <rmac.h>
#include <stdio.h>
int main() { char text[] = "node"; zt_value_t v; v.ptr_char = text; printf("%d\n", (int)RMACUtilsV1::sizeZtValue(ZT_CHAR_PTR, &v)); return 0; }
EOF
rm -rf "$work"
echo "pkgconfig: ok"
