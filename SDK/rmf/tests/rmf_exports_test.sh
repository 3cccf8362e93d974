#!/usr/bin/env bash
# The shared library exports exactly what its public headers declare: every class of
# namespace kestiv_rmf (its members, type information and virtual table) and every
# function and variable, and nothing else. Names are parsed out of the headers
# (class declarations, the exception lists, ZT_EXPORT functions and variables) and
# compared with nm -D --defined-only -C of the library.
#   rmf_exports_test.sh LIBRESMGR_SO INCLUDE_DIR
set -euo pipefail
lib=$1 include=$2
headers=("$include"/*.h)

classes=$( { grep -hoE '^class ZT_EXPORT [A-Za-z_][A-Za-z0-9_]*' "${headers[@]}" | awk '{print $3}'
             grep -hoE '^ *X\([A-Za-z_][A-Za-z0-9_]*' "${headers[@]}" | sed -E 's/^ *X\(//'; } | sort -u)
functions=$( { grep -hoE '^(\[\[noreturn\]\] )?ZT_EXPORT [^(;]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\(' "${headers[@]}" |
               sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\($/\1/'
               grep -hoE '^ZT_EXPORT extern [^;]*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*);' "${headers[@]}" |
               sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*);$/\1/'; } | sort -u)
declared=$(printf '%s\n%s\n' "$classes" "$functions" | sort -u)

symbols=$(nm -D --defined-only -C "$lib" | awk '$2 ~ /^[TDBVWRu]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }')
# The top-level name in kestiv_rmf of each exported symbol; anything outside the
# namespace is an error by itself.
outside=$(grep -vE '^((typeinfo|typeinfo name|vtable) for )?kestiv_rmf::' <<<"$symbols" | grep -vE '^_(init|fini)$' || true)
exported=$(sed -nE 's/^((typeinfo|typeinfo name|vtable) for )?kestiv_rmf::([A-Za-z_][A-Za-z0-9_]*).*/\3/p' <<<"$symbols" | sort -u)
typeinfo=$(sed -nE 's/^typeinfo for kestiv_rmf::([A-Za-z_][A-Za-z0-9_]*)$/\1/p' <<<"$symbols" | sort -u)

status=0
report() { [ -z "$2" ] || { echo "$1:" $2; status=1; }; }
echo "declared $(wc -l <<<"$declared") names ($(wc -l <<<"$classes") classes), exported $(wc -l <<<"$exported")"
report "declared, not exported" "$(comm -23 <(echo "$declared") <(echo "$exported"))"
report "exported, not declared" "$(comm -13 <(echo "$declared") <(echo "$exported"))"
report "classes without exported type information" "$(comm -23 <(echo "$classes") <(echo "$typeinfo"))"
report "exported outside kestiv_rmf" "$outside"
exit $status
