#!/usr/bin/env bash
# The shared library exports exactly the mc_ functions its public header declares: the
# names parsed out of the header's prototypes against nm -D --defined-only of the library.
# Then, on a harnessed node with dizpeer on its local socket, "mcprobe all" calls each of
# them once with "API" of "_MCA" at level 4, and mc_exports_trace.py reads the trace file
# back: every traced function left its entry and exit data records, the untraced ones
# nothing, and mcprobe called exactly the header's functions.
#   mc_exports_test.sh LIBMONCLIENT_SO MC_API_H MCPROBE TESTMECH_SO
set -euo pipefail
lib=$1 header=$2 probe=$3 testmech=$4
here=$(cd "$(dirname "$0")" && pwd)
declared=$(grep -oE '^ZT_EXPORT [^(]*\bmc_[a-z0-9_]+\(' "$header" | sed -E 's/.*\b(mc_[a-z0-9_]+)\($/\1/' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" && $3 ~ /^mc_/ { print $3 }' | sort -u)
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
echo "declared $(wc -l <<<"$declared"), exported $(wc -l <<<"$exported")"
[ -z "$missing" ] || echo "declared, not exported:" $missing
[ -z "$extra" ] || echo "exported, not declared:" $extra
[ -z "$missing" ] && [ -z "$extra" ] || exit 1

# ---- trace records of every function --------------------------------------------------
work=$(mktemp -d)
peer_pid=""
cleanup() {
  [ -z "$peer_pid" ] || { kill "$peer_pid" 2>/dev/null; wait "$peer_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
# The node: cluster IW, the test mechanism as its one security mechanism.
mkdir -p /var/zt/cfg /var/zt/IW/cfg
echo IW >/var/zt/cfg/current_cluster
echo '1 node1 node1 0123456789abcdef IW' >/var/zt/IW/cfg/nodedef.cfg
echo "1 testmech 9 $testmech i" >/var/zt/cfg/ztsec.cfg
export ZT_SEC_CONFIG=/var/zt/cfg/ztsec.cfg

/usr/bin/python3 "$here/dizpeer" >"$work/peer.log" 2>&1 &
peer_pid=$!
for _ in $(seq 300); do
  grep -q listening "$work/peer.log" && break
  kill -0 "$peer_pid" 2>/dev/null || break
  sleep 0.2
done
grep -q listening "$work/peer.log" || { echo "dizpeer did not start: $(cat "$work/peer.log")"; exit 1; }

# A file large enough that the ring never wraps over the run's records.
rc=0
ZT_TR_FILENAME="$work/trace" ZT_TR_SIZE=4194304 ZT_TR_TRACE_LEVELS=_MCA:API=4 \
  "$probe" start2 local -- all >"$work/probe" 2>&1 || rc=$?
[ "$rc" = 0 ] || { echo "mcprobe all exited with $rc:"; tail -20 "$work/probe"; exit 1; }
python3 "$here/mc_exports_trace.py" "$header" "$work/probe" "$work/trace"
