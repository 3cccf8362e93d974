#!/usr/bin/env bash
# The harness must give a command the system's fixed paths, empty and private, with the
# staged installation in place, and leave the host exactly as it was.
set -euo pipefail
harness=$1 stage=$2
marker="zt-isolation-$$-$RANDOM"
fail() { echo "FAIL: $*" >&2; exit 1; }

before=$(ls -la /etc /var /usr/sbin 2>/dev/null | md5sum)

"$harness" --stage "$stage" -- bash -euc '
  m=$1
  for d in /var/zt /var/adm/ffdc /var/ha /usr/sbin/kestiv /dev/SRC; do
    [ -d "$d" ] || { echo "missing $d"; exit 1; }
  done
  [ -z "$(ls -A /var/zt)" ] || { echo "/var/zt not empty"; exit 1; }
  [ -f /usr/share/locale/C/LC_MESSAGES/zt_cu.cat ] || { echo "catalog not staged"; exit 1; }
  echo "$m" > /etc/zt_node_id
  echo "$m" > /var/zt/probe
  echo "$m" > /var/adm/ffdc/probe
  echo "$m" > /usr/sbin/kestiv/probe
  echo "$m" > /tmp/probe
  [ "$(cat /etc/zt_node_id)" = "$m" ]
' _ "$marker" || fail "inside the harness"

# A second run starts from scratch again.
"$harness" --stage "$stage" -- bash -c '! grep -qs . /var/zt/probe /tmp/probe' \
  || fail "state leaked between runs"

for f in /etc/zt_node_id /var/zt/probe /var/adm/ffdc/probe /usr/sbin/kestiv/probe /tmp/probe; do
  if grep -qs "$marker" "$f"; then fail "host file $f was written"; fi
done
after=$(ls -la /etc /var /usr/sbin 2>/dev/null | md5sum)
[ "$before" = "$after" ] || fail "host directories changed"

# A private network namespace has loopback only.
"$harness" --net -- bash -c 'ip -o link show | grep -q "lo:" && [ "$(ip -o link show | grep -vc "lo:")" -eq 0 ]' \
  || fail "network namespace"
echo "isolation ok"
