#!/usr/bin/env bash
# Remakes the seed corpora of the failure data fuzz targets with the installed commands,
# on a harnessed host (after "ctest --preset default -R zt_stage"):
#   testhost/zt-testhost --stage build/default/stage -- ffdc/fuzz/make_corpus.sh
# Seeds: a stack of a few related records, one that has wrapped, and the identifiers of
# an error stack record and of two system-log records.
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus
bin=/usr/sbin/kestiv/bin
mkdir -p "$out/stack" "$out/eid"
rm -f "$out"/stack/* "$out"/eid/*

while read -r setting; do export "${setting?}"; done < <("$bin/fdinit" -sc -n $$ -p seeds)
# The commands record for their parent, this shell: never run them in a subshell. Their
# warnings (non-zero exits) still mean the record was made.
shown=/tmp/seeds.out
id() { sed -n 's/^2615-000 //p' "$shown" | tr -d '\n'; }

"$bin/fdpush" -r disk -s mon.sh -v 1.4 -l zt_tools -p 12 -c ffdc.cat -m 1 -n 19 \
  -o "hdisk0,full" -d "usage 100%" "disk %1\$s is %2\$s" >"$shown" || :
first=$(id)
"$bin/fdpush" -a "$first" -r disk -s mon.sh -v 1.4 -l zt_tools -p 30 -o /var/log \
  -q -d "retry failed" "cannot write to %1\$s" >"$shown" || :
second=$(id)
"$bin/fdpush" -a "$first" -q -f /etc/hostname "details in a file" >/dev/null || :
"$bin/fdpush" -a "$second" -q "nothing else" >/dev/null || :
cp "$FFDCSTACK" "$out/stack/related"
printf '%s' "$first" >"$out/eid/stack"

# Enough records of every size to go round the ring.
for i in $(seq 1 90); do
  "$bin/fdpush" -q -r r -s wrap.sh -v 1 -l zt -p "$i" -o "$i" \
    -d "$(head -c $((i * 7 % 400)) /dev/zero | tr '\0' x)" "record %1\$s" >/dev/null || :
done
cp "$FFDCSTACK" "$out/stack/wrapped"

printf '#define DISK_FULL 0x1A2B\n' >/tmp/templates.h
"$bin/fdlogevent" -q -e FFDC_ERROR -r disk -b "disk full" >"$shown" || :
id >"$out/eid/syslog"
"$bin/fdlogevent" -q -e FFDC_STATE -r disk -t DISK_FULL -i /tmp/templates.h -b "disk full" \
  -d 7 -x DEC -y 4 >"$shown" || :
id >"$out/eid/syslog_state"
chmod 644 "$out"/stack/* "$out"/eid/*
ls -l "$out/stack" "$out/eid"
