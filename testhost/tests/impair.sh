#!/usr/bin/env bash
# The slow switch of zt-cluster --impair delay=MS (run on its switch): every frame waits
# MS ms, so a ping's round trip is at least 2·MS; fragmented UDP and a TCP stream arrive
# whole (their checksums survive the relay); zt-cut, which needs the bridge, refuses.
#   impair.sh MS
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
ms=$1
[ "${ZT_IMPAIR:-}" = "delay=$ms" ] || fail "not under --impair delay=$ms (ZT_IMPAIR=${ZT_IMPAIR:-})"

out=$(zt-node 1 ping -n -c 4 -i 0.2 -W 5 10.250.0.2) || fail "ping through the relay: $out"
min=$(sed -n 's|^rtt min/avg/max/mdev = \([0-9.]*\)/.*|\1|p' <<<"$out")
[ -n "$min" ] || fail "no round trip in: $out"
python3 -c "import sys; sys.exit(0 if float('$min') >= 2 * $ms else 1)" ||
  fail "round trip $min ms is shorter than 2 x $ms ms"
echo "ping: min round trip $min ms (frames held $ms ms each way)"


# 4000 bytes in one datagram: three fragments, reassembled on node 2.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 4000 /dev/urandom >"$work/udp"
zt-node 2 timeout 60 socat -u UDP-RECV:5999 - 2>/dev/null | head -c 4000 >"$work/udp.got" &
receiver=$!
for _ in $(seq 1 600); do zt-node 2 ss -Hlun 'sport = :5999' | grep -q . && break; sleep 0.1; done
zt-node 1 socat -u - UDP-SENDTO:10.250.0.2:5999 <"$work/udp"
for _ in $(seq 1 600); do [ "$(stat -c %s "$work/udp.got")" -ge 4000 ] && break; sleep 0.1; done
kill "$receiver" 2>/dev/null || true
cmp -s "$work/udp" "$work/udp.got" || fail "the fragmented datagram did not arrive whole"

head -c 300000 /dev/urandom >"$work/tcp"
got=$(zt-node 1 rsh 10.250.0.2 md5sum <"$work/tcp") || fail "rsh through the relay"
[ "${got%% *}" = "$(md5sum <"$work/tcp" | cut -d' ' -f1)" ] || fail "the TCP stream changed on the way"

if zt-cut 2 2>/dev/null; then fail "zt-cut ran without a bridge"; fi
echo "impair: frames held $ms ms, UDP and TCP whole"
