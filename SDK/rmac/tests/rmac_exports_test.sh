#!/usr/bin/env bash
# The shared library exports exactly what its public headers declare: every RMAC class
# (its members, type information and virtual table), every free function and the
# extern "C" stubs, and nothing else. Names are parsed out of the headers (class
# declarations, the class lists of the exceptions and responses, ZT_EXPORT functions)
# and compared with nm -D --defined-only -C of the library.
#   rmac_exports_test.sh LIBRESCLIENT_SO INCLUDE_DIR
set -euo pipefail
lib=$1 include=$2
headers=("$include"/*.h)

classes=$( { grep -hoE '^class ZT_EXPORT RMAC[A-Za-z0-9_]*' "${headers[@]}" | awk '{print $3}'
             grep -hoE '^ *(RMAC_DECLARE_[A-Z_]+\(|X\()RMAC[A-Za-z0-9_]*' "${headers[@]}" |
               sed -E 's/^ *(RMAC_DECLARE_[A-Z_]+\(|X\()//'; } | sort -u)
functions=$(grep -hoE '^(\[\[noreturn\]\] )?ZT_EXPORT [^(;]*[^A-Za-z0-9_](RMAC[A-Za-z0-9_]*)\(' "${headers[@]}" |
            sed -E 's/.*[^A-Za-z0-9_](RMAC[A-Za-z0-9_]*)\($/\1/' | sort -u)
# Polymorphic classes (derived, or with a virtual destructor) must export type information.
polymorphic=$( { grep -hoE '^class ZT_EXPORT RMAC[A-Za-z0-9_]* : public' "${headers[@]}" | awk '{print $3}'
                 grep -hoE 'virtual ~RMAC[A-Za-z0-9_]*' "${headers[@]}" | sed 's/virtual ~//'
                 grep -hoE '^ *(RMAC_DECLARE_[A-Z_]+\(|X\()RMAC[A-Za-z0-9_]*' "${headers[@]}" |
                   sed -E 's/^ *(RMAC_DECLARE_[A-Z_]+\(|X\()//'; } | sort -u)
declared=$(printf '%s\n%s\n' "$classes" "$functions" | sort -u)

symbols=$(nm -D --defined-only -C "$lib" | awk '$2 ~ /^[TDBVWRu]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }')
outside=$(grep -vE '^((typeinfo|typeinfo name|vtable) for )?RMAC' <<<"$symbols" | grep -vE '^_(init|fini)$' || true)
exported=$(sed -nE 's/^((typeinfo|typeinfo name|vtable) for )?(RMAC[A-Za-z0-9_]*).*/\3/p' <<<"$symbols" | sort -u)
typeinfo=$(sed -nE 's/^typeinfo for (RMAC[A-Za-z0-9_]*)$/\1/p' <<<"$symbols" | sort -u)
stubs=$(nm -D --defined-only "$lib" | awk '$3 ~ /^RMACStub/ { print $3 }' | sort -u)

status=0
report() { [ -z "$2" ] || { echo "$1:" $2; status=1; }; }
echo "declared $(wc -l <<<"$declared") names ($(wc -l <<<"$classes") classes), exported $(wc -l <<<"$exported")"
report "declared, not exported" "$(comm -23 <(echo "$declared") <(echo "$exported"))"
report "exported, not declared" "$(comm -13 <(echo "$declared") <(echo "$exported"))"
report "classes without exported type information" "$(comm -23 <(echo "$polymorphic") <(echo "$typeinfo"))"
report "stubs not exported unmangled" "$(comm -23 <(grep '^RMACStub' <<<"$functions") <(echo "$stubs"))"
report "exported outside RMAC" "$outside"
exit $status
