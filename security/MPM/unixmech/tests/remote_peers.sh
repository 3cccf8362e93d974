#!/usr/bin/env bash
# Two nodes, each running authd (bootstrap mode) with the other's public host token in its
# trusted host list, as zt-cluster's switch runs it:
#  - host-based credentials: alice (1001) of node 1 asks her daemon for credentials for
#    root@node2, which node 2's daemon accepts once, for root only, and only while node 1
#    is in its list;
#  - remote peers through libtrust and unixmech over TCP: node 2's server knows alice@node1,
#    mapped to bob; mutual authentication, integrity and privacy;
#  - the IDENT client against Debian's oidentd on node 1, and against a silent port 113.
#   remote_peers.sh UM_PEER HBA_CLIENT UM_IDENT_PROBE
set -euo pipefail
peer=$1 client=$2 probe=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
val() { sed -n "s/^$1=//p" <<<"$2" | tail -n 1; }
alice() { local n=$1; shift; zt-node "$n" setpriv --reuid=1001 --regid=1001 --clear-groups "$@"; }
work=$(mktemp -d)

# shellcheck source=authd_pair.sh
. "$(dirname "$0")/authd_pair.sh"
authd_pair "$client" "useradd -u 1001 -U alice"

echo "t=$SECONDS s: authd on both nodes, each trusting the other" >&2

# ---- Credentials between the daemons --------------------------------------------------------
acquire() { alice 1 "$client" acqc root node2; }
out=$(acquire)
[ "$(val rcode "$out")" = 0 ] || fail "acqc: $out"
creds=$(val creds "$out")
skey=$(val skey "$out")
[ ${#skey} = 16 ] || fail "acqc gave no 8-byte session key: $out"

out=$(alice 2 "$client" auth "$creds")
[ "$(val rcode "$out")" = 31 ] && [ "$(val error "$out")" = 2651-127 ] || fail "auth by alice on node 2: $out"

# One hexadecimal digit changed near the end (inside the encrypted part).
at=$((${#creds} - 20))
digit=${creds:$at:1}
[ "$digit" = 0 ] && other=1 || other=0
out=$(zt-node 2 "$client" auth "${creds:0:$at}$other${creds:$((at + 1))}")
[ "$(val rcode "$out")" != 0 ] || fail "a flipped byte was accepted: $out"

out=$(zt-node 2 "$client" auth "$creds")
[ "$(val rcode "$out")" = 0 ] || fail "auth by root on node 2: $out"
[ "$(val identity "$out")" = alice@node1 ] || fail "identity: $out"
[ "$(val skey "$out")" = "$skey" ] || fail "session keys differ: $out"

out=$(zt-node 2 "$client" auth "$creds")
[ "$(val rcode "$out")" = 13 ] || fail "a second use: $out"

zt-node 2 "$client" remove node1
out=$(zt-node 2 "$client" auth "$(val creds "$(acquire)")")
[ "$(val rcode "$out")" = 16 ] && [ "$(val error "$out")" = 2650-949 ] || fail "node 1 not listed: $out"
# shellcheck disable=SC2086
zt-node 2 "$client" import node1 $token1

echo "t=$SECONDS s: host-based credentials" >&2

# ---- Remote peers through libtrust --------------------------------------------------------------
zt-node 2 sh -c 'printf "unix:alice@node1=bob\n" >/var/zt/cfg/ztsec_map.local'
port=7000
# Each end is bounded (timeout): a client that fails before it connects would otherwise
# leave the server in its accept, and the script waiting, until the ctest's time-out.
exchange() { # client flags...; leaves $work/server and $work/client
  port=$((port + 1))
  zt-node 2 timeout 60 "$peer" server --tcp "$port" >"$work/server" 2>&1 &
  local spid=$!
  for _ in $(seq 300); do
    grep -q listening=1 "$work/server" && break
    kill -0 "$spid" 2>/dev/null || break # it ended without listening: say why at once
    sleep 0.1
  done
  grep -q listening=1 "$work/server" || fail "the server on node 2 did not listen: $(cat "$work/server")"
  alice 1 timeout 60 "$peer" client --tcp node2 "$port" "$@" >"$work/client" 2>&1 || true
  wait "$spid" || true
  server=$(cat "$work/server") client_out=$(cat "$work/client")
}

exchange --mutual --protect integrity
[ "$(val receive "$server")" = 0 ] || fail "server: $server"
[ "$(val peer "$server")" = alice@node1 ] || fail "server's peer: $server"
[ "$(val mapped "$server")" = bob ] || fail "mapping: $server"
[ "$(val message "$server")" = hello ] || fail "integrity towards the server: $server"
[ "$(val complete "$client_out")" = 0 ] || fail "client: $client_out"
[ "$(val peer "$client_out")" = root@node2 ] || fail "client's peer: $client_out"
[ "$(val answer "$client_out")" = world ] || fail "integrity towards the client: $client_out"

exchange --protect integrity --flip
[ "$(val peer "$server")" = alice@node1 ] || fail "server without mutual authentication: $server"
[ "$(val process "$server")" != 0 ] || fail "a flipped byte passed the integrity check: $server"

exchange --protect privacy
[ "$(val message "$server")" = hello ] || fail "privacy with the DES module: $server $client_out"

zt-node 1 rm -f /usr/lib/ztmss_des.cm
exchange --protect privacy
[ "$(val major "$client_out")" = 5 ] && [ "$(val error "$client_out")" = 2651-056 ] ||
  fail "privacy without the DES module: $client_out"

echo "t=$SECONDS s: remote peers through libtrust" >&2

# ---- IDENT ----------------------------------------------------------------------------------
ident() { # waits for one connection of alice from node 1 and asks node 1 who owns it
  zt-node 2 timeout 60 "$probe" 7100 >"$work/probe" 2>&1 &
  local ppid=$!
  for _ in $(seq 300); do grep -q listening=1 "$work/probe" && break; sleep 0.1; done
  grep -q listening=1 "$work/probe" || fail "the probe on node 2 did not listen: $(cat "$work/probe")"
  alice 1 bash -c 'exec 3<>/dev/tcp/node2/7100; sleep 12' &
  local cpid=$!
  wait "$ppid" || true
  kill "$cpid" 2>/dev/null || true
  probe_out=$(cat "$work/probe")
}
listening_113() { # waits until something listens on node 1's port 113
  for _ in $(seq 300); do
    [ -n "$(zt-node 1 ss -Hltn 'sport = :113')" ] && return 0
    sleep 0.1
  done
  fail "nothing listens on port 113 of node 1"
}
identd=$(zt-node 1 sh -c 'oidentd -i -S -q -a 10.250.0.1 -u nobody -g nogroup </dev/null >/dev/null 2>&1 & echo $!')
listening_113
ident
[ "$(val ident "$probe_out")" = 0 ] && [ "$(val user "$probe_out")" = alice@node1 ] || fail "oidentd: $probe_out"
zt-node 1 kill "$identd"
for _ in $(seq 300); do
  [ -z "$(zt-node 1 ss -Hltn 'sport = :113')" ] && break
  sleep 0.1
done

zt-node 1 setsid -f python3 -c 'import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.250.0.1", 113)); s.listen(8); time.sleep(60)' </dev/null >/dev/null 2>&1
listening_113
ident
[ "$(val ident "$probe_out")" = 12 ] && [ "$(val error "$probe_out")" = 2651-010 ] || fail "silent port 113: $probe_out"
# The port stays silent for 60 s; the query gives up at its 10 s bound, well before.
[ "$(val seconds "$probe_out")" -le 40 ] || fail "the silent port held the query: $probe_out"
echo "remote peers: all checks passed"
