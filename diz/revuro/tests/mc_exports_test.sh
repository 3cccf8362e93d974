#!/usr/bin/env bash
# The shared library exports exactly the mc_ functions its public header declares: the
# names parsed out of the header's prototypes against nm -D --defined-only of the library.
#   mc_exports_test.sh LIBMONCLIENT_SO MC_API_H
set -euo pipefail
lib=$1 header=$2
declared=$(grep -oE '^ZT_EXPORT [^(]*\bmc_[a-z0-9_]+\(' "$header" | sed -E 's/.*\b(mc_[a-z0-9_]+)\($/\1/' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" && $3 ~ /^mc_/ { print $3 }' | sort -u)
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
echo "declared $(wc -l <<<"$declared"), exported $(wc -l <<<"$exported")"
[ -z "$missing" ] || echo "declared, not exported:" $missing
[ -z "$extra" ] || echo "exported, not declared:" $extra
[ -z "$missing" ] && [ -z "$extra" ]
