#!/usr/bin/env bash
# Daemon routing and the adapter configuration exchange on 5 nodes and two networks of
# the daemon: first_ring (net 1) holds nodes 1 and 2, second_ring (net 2) nodes 2 to 5,
# so node 1 reaches 3, 4 and 5 only through node 2; net 0 carries the remote shell
# alone. IP address takeover is on (TS_EnableIPAT).
#  Routing, from node 1:
#  - the route to node 3 has 2 hops, node 2's first_ring address first;
#  - 100 bytes for port 5999 of node 3 come out of socat there exactly; naming node 1
#    itself they reach its 127.0.0.1:5999; nodes 3, 4 and 5 named together leave node 1
#    as one DAEMON_ROUTING_MESSAGE to node 2 (tcpdump) and reach all three;
#  - ports 4890 (the daemons') and 22 are refused as unroutable and nothing leaves;
#  - node 2 drops a relayed body of ttl 0 (2523-240) and one whose destination count
#    runs past its length (2523-244, counted), and delivers neither.
#  Exchange: node 2, the one node on both networks and so the one that forwards, moves
#  its first_ring adapter to a service address (disabled, the address configured,
#  enabled again) and offers first_ring's configuration to second_ring; node 3, which
#  has no first_ring adapter, takes the new address (746). The same body sent again
#  logs "seen 2 times"; one naming a last entry of 64 is dropped and counted. No
#  exchange tells node 1, on first_ring alone, of the move: it takes node 2's proclaim
#  from the address the list does not name, and first_ring is one group of 2 again.
#   testhost/zt-cluster --nodes 5 --nets 3 --net-nodes 1:1,2 --net-nodes 2:2-5 -- routing.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd -P)
if [ -z "${TPSV_CLUSTER_UP:-}" ]; then
  [ "${ZT_NET_NODES_1:-}" = "1 2" ] && [ "${ZT_NET_NODES_2:-}" = "2 3 4 5" ] || {
    echo "routing.sh: run under zt-cluster --nodes 5 --nets 3 --net-nodes 1:1,2 --net-nodes 2:2-5" >&2
    exit 2
  }
  {
    printf '*InstanceNumber=1\n*configId=1\nTS_Frequency=1\nTS_Sensitivity=4\n*!TS_EnableIPAT\n'
    printf 'Network Name first_ring\nNetwork Type ip\n'
    for i in 1 2; do printf '%s eth1 10.250.1.%s\n' "$i" "$i"; done
    printf 'Network Name second_ring\nNetwork Type ip\n'
    for i in 2 3 4 5; do printf '%s eth2 10.250.2.%s\n' "$i" "$i"; done
  } >/var/zt-shared/machines.lst
  # -i: the informational lines too (a body seen twice is one)
  export TPSV_DAEMON_ARGS=-i
  exec "$here/../../../tools/run" --cluster "$0" "$@"
fi
. "$here/tpsv_cluster_lib.sh"

work=$(mktemp -d)
# At the end only: the clients end_startup_deaths holds must live as long as the script.
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND ($SECONDS s)" >&2' ERR

# The tpsvwire reading of the formats (never the daemon's code) for crafting and reading.
wire() { PYTHONDONTWRITEBYTECODE=1 python3 - "$@"; }
# The address word of a dotted address (its bytes in network order, read as a
# little-endian word) in hexadecimal: FORM x as the daemon logs it, FORM body as a
# request carries it.
ipword() {
  wire "$@" <<'PY'
import socket, struct, sys
word = struct.unpack("<I", socket.inet_aton(sys.argv[1]))[0]
print("%x" % word if sys.argv[2] == "x" else struct.pack("<I", word).hex())
PY
}
# A routing request's body: PORT NODES(comma list) PAYLOAD-FILE.
routing_body() {
  wire "$@" <<PY
import sys; sys.path.insert(0, "$here")
from tpsvwire.bodies import DaemonRouting
port, nodes, path = int(sys.argv[1]), [int(n) for n in sys.argv[2].split(",")], sys.argv[3]
print(DaemonRouting(port, nodes, open(path, "rb").read()).encode().hex())
PY
}
route_request() { # K PORT NODES PAYLOAD-FILE: node K's client asks it
  zt-node "$1" "$CLIENT" raw HB_DAEMON_ROUTING_REQUEST "$(routing_body "$2" "$3" "$4")" >/dev/null ||
    fail "node $1: the routing request to port $2, nodes $3 was not sent"
}
# The daemon packets whose kind begins with KIND in capture FILE, one a line: "HEX-DATAGRAM", oldest first.
picked() {
  wire "$@" <<PY
import sys; sys.path.insert(0, "$here")
from tpsv_pcap import frames
from tpsvwire.packet import Kind, Packet, WireError
for _, _, _, _, payload in frames(sys.argv[1]):
    try:
        p = Packet.decode(payload)
    except WireError:
        continue
    if p.kind_name.startswith(sys.argv[2]):
        print(payload.hex())
PY
}
# A datagram with body bytes OFFSET.. replaced by the 32-bit little-endian VALUE.
patched() {
  wire "$@" <<PY
import struct, sys; sys.path.insert(0, "$here")
from tpsvwire.packet import HEADER_SIZE
data = bytearray(bytes.fromhex(sys.argv[1]))
struct.pack_into("<i", data, HEADER_SIZE + int(sys.argv[2]), int(sys.argv[3]))
print(data.hex())
PY
}
send_from() { zt-node "$1" python3 "$here/tpsv_packets.py" send "$2" "$3" asis; } # K DST HEX
# Node K's count of refused packets (the status leaves it out while 0); a status that
# cannot be read now is asked again, never taken for 0.
invalid() {
  local status end=$((SECONDS + 60))
  until status=$(zt-node "$1" gsstatusc -s tpsv 2>/dev/null) && grep -q "^Network_Name:" <<<"$status"; do
    [ "$SECONDS" -lt "$end" ] || fail "node $1: no status to read"
    sleep 0.3
  done
  sed -n 's/^Invalid_Mesg://p' <<<"$status" | grep . || echo 0
}
bigger() { [ "$(invalid "$1")" -gt "$2" ]; }                 # K N: node K counted more than N
holds() { cmp -s "$1" "$2"; }                                 # FILE EXPECTED
listening() { zt-node "$1" ss -Hlun "sport = :5999" | grep -q .; }
capture() { # K IF FILTER FILE: a capture on node K until killed; its pid in CAPTURED
  # Immediate mode: each packet is in the file once it is on the wire, not when the
  # kernel hands the capture a block of them, so a read right after a relay arrived finds it.
  zt-node "$1" tcpdump --immediate-mode -i "$2" -n -U -w - "$3" >"$4" 2>"$4.err" &
  CAPTURED=$!
  wait_for 60 grep -q "listening on" "$4.err" || fail "node $1: tcpdump does not start: $(cat "$4.err")"
}

end_startup_deaths
wait_for 100 net_stable first_ring 2 1 2 && wait_for 60 net_stable second_ring 4 2 3 4 5 ||
  { show_nodes; fail "no stable groups of 2 and 4"; }
echo "groups: first_ring 1 2, second_ring 2 3 4 5 ($SECONDS s)"

# --- routing ---------------------------------------------------------------------------
for k in 1 3 4 5; do
  zt-node "$k" socat -u UDP-RECV:5999 - >"$work/recv$k" 2>"$work/recv$k.err" &
  wait_for 60 listening "$k" || fail "node $k: socat does not listen: $(cat "$work/recv$k.err")"
done
capture 1 eth1 "udp and src host 10.250.1.1 and dst host 10.250.1.2" "$work/a.pcap"
a_capture=$CAPTURED

# The connectivity table learns second_ring through node 2's group connectivity.
route_to_3() {
  ROUTE=$(zt-node 1 "$CLIENT" route 3 2>&1) && grep -q " hops=2 path=10.250.1.2," <<<"$ROUTE"
}
wait_for 60 route_to_3 || fail "node 1: the route to node 3 is not 2 hops through 10.250.1.2: $ROUTE"
echo "routing: $ROUTE ($SECONDS s)"

for p in one self three last; do head -c 100 /dev/urandom >"$work/$p"; done
route_request 1 5999 3 "$work/one"
wait_for 30 holds "$work/recv3" "$work/one" || fail "node 3: socat printed $(od -An -tx1 "$work/recv3" | head -3)"
route_request 1 5999 1 "$work/self"
wait_for 30 holds "$work/recv1" "$work/self" ||
  fail "node 1: socat on 5999 printed $(od -An -tx1 "$work/recv1" | head -3)"
route_request 1 5999 3,4,5 "$work/three"
cat "$work/one" "$work/three" >"$work/want3"
wait_for 30 holds "$work/recv3" "$work/want3" && wait_for 30 holds "$work/recv4" "$work/three" &&
  wait_for 30 holds "$work/recv5" "$work/three" || fail "nodes 3, 4, 5 did not get the three-node message exactly"
echo "routing: 100 bytes reached node 3, node 1's loopback, and nodes 3 to 5 together ($SECONDS s)"

no_route=$(log_count 1 "2523-241")
route_request 1 4890 3 "$work/one"
route_request 1 22 3 "$work/one"
wait_for 30 more_lines 1 "2523-241" $((no_route + 1)) || fail "node 1: ports 4890 and 22 were not refused"

# Bodies node 2 must drop, made from the relay of the first request.
# (sed, not head: head would leave the decoder writing into a closed pipe, which fails here)
relay=$(picked "$work/a.pcap" DAEMON_ROUTING_MESSAGE | sed -n 1p)
[ -n "$relay" ] || fail "no DAEMON_ROUTING_MESSAGE from node 1 to node 2 captured"
expired=$(log_count 2 "2523-240")
send_from 1 10.250.1.2 "$(patched "$relay" 4 0)"
wait_for 30 more_lines 2 "2523-240" "$expired" || fail "node 2: a relayed body of ttl 0 was not refused"
counted=$(invalid 2) overrun=$(log_count 2 "2523-244")
send_from 1 10.250.1.2 "$(patched "$relay" 52 1000)"
wait_for 30 bigger 2 "$counted" || fail "node 2: a body with 1000 destinations in its length was not counted"
more_lines 2 "2523-244" "$overrun" || fail "node 2: no 2523-244 for a body with 1000 destinations"
# Ordered behind them: when this one arrives, neither dropped body delivered anything.
route_request 1 5999 3 "$work/last"
cat "$work/want3" "$work/last" >"$work/want3b"
wait_for 30 holds "$work/recv3" "$work/want3b" || fail "node 3: the dropped bodies delivered something"
echo "routing: ttl 0 and an overrunning count dropped by node 2 ($SECONDS s)"

# The capture reaches the switch through a pipe: the last relay may still be on its way.
five_relays() { [ "$(picked "$work/a.pcap" DAEMON_ROUTING_MESSAGE | wc -l)" -ge 5 ]; }
wait_for 60 five_relays || true
kill "$a_capture"
wait "$a_capture" 2>/dev/null || true
# Every relay node 1 sent: "PORT TTL NODES PAYLOAD-NAME".
wire "$work/a.pcap" "$work" >"$work/relays" <<PY
import os, sys; sys.path.insert(0, "$here")
from tpsv_pcap import frames
from tpsvwire.bodies import DaemonRouting
from tpsvwire.packet import Kind, Packet, WireError
names = {open(os.path.join(sys.argv[2], n), "rb").read(): n for n in ("one", "self", "three", "last")}
for _, _, _, _, payload in frames(sys.argv[1]):
    try:
        p = Packet.decode(payload)
        if p.kind != Kind.DAEMON_ROUTING_MESSAGE:
            continue
        r = DaemonRouting.decode(p.body)
    except WireError:
        print("undecodable")
        continue
    print(r.port, r.ttl, ",".join(map(str, r.nodes)), names.get(r.message, "other"))
PY
# The two crafted ones (ttl 0, and undecodable), and one relay per request of port 5999.
want=$'5999 19 3 one\n5999 19 3,4,5 three\n5999 0 3 one\nundecodable\n5999 19 3 last'
[ "$(cat "$work/relays")" = "$want" ] || fail "node 1's relays to node 2 were: $(cat "$work/relays")"
echo "routing: one relay per request to node 2, none for ports 4890 and 22 ($SECONDS s)"

# --- adapter configuration exchange ----------------------------------------------------
capture 3 eth2 "udp and src host 10.250.2.2 and dst host 10.250.2.3" "$work/c.pcap"
service=10.250.1.102
new=$(ipword "$service" x)
zt-node 2 ip addr add "$service/24" dev eth1 label eth1:1
zt-node 2 "$CLIENT" raw HB_DISABLE_ADAPTER 0000 >/dev/null
configured() {
  ANSWER=$(zt-node 2 "$CLIENT" raw HB_CONFIGURE_ADAPTER "00000000$(ipword "$service" body)" 2>&1) &&
    grep -q "^reply .*kind=HB_CONFIG_ADAPTER .*value=0 " <<<"$ANSWER "
}
wait_for 30 configured || fail "node 2: HB_CONFIGURE_ADAPTER to $service answered $ANSWER"
zt-node 2 "$CLIENT" raw HB_ENABLE_ADAPTER 0000 >/dev/null
wait_for 60 more_lines 3 "being changed to 0x$new in response to ADAPTER_CONFIGURATION" 0 ||
  { show_nodes; fail "node 3: no 746 with node 2's new address $service (0x$new)"; }
# Enabled on a labelled alias of its own interface: no swap to make, no internal error.
[ "$(log_count 2 "2523-262")" = 0 ] || fail "node 2: an internal forced-down error on enabling at eth1:1"
echo "exchange: node 3 took node 2's first_ring address $service ($SECONDS s)"

# The body that carried the new address (the capture comes through a pipe: wait for it).
carried() {
  OFFER=$(picked "$work/c.pcap" ADAPTER_CONFIGURATION | grep "$(ipword "$service" body)" | tail -1)
  [ -n "$OFFER" ]
}
wait_for 60 carried || fail "no ADAPTER_CONFIGURATION with $service from node 2 to node 3 captured"
offer=$OFFER
# Its group id and serial number as the daemon logs them.
twice=$(wire "$offer" <<PY
import socket, struct, sys; sys.path.insert(0, "$here")
from tpsvwire.packet import HEADER_SIZE
address, instance, serial = struct.unpack_from("<4sII", bytes.fromhex(sys.argv[1]), HEADER_SIZE)
print(f"message ({socket.inet_ntoa(address)}:0x{instance:08x}) seq no {serial} seen 2 times")
PY
)
[ "$(log_count 3 "$twice")" = 0 ] || fail "node 3: already \"$twice\""
send_from 2 10.250.2.3 "$offer"
wait_for 30 more_lines 3 "$twice" 0 || fail "node 3: the same body sent again did not log \"$twice\""
counted=$(invalid 3)
send_from 2 10.250.2.3 "$(patched "$offer" 12 64)"
wait_for 30 bigger 3 "$counted" || fail "node 3: a body with last entry 64 was not counted"
echo "exchange: a second arrival seen 2 times, last entry 64 dropped and counted ($SECONDS s)"

wait_for 60 net_stable first_ring 2 1 2 || { show_nodes; fail "first_ring did not take node 2 back at $service"; }
more_lines 1 "message from $service, not in the machines list: a moved adapter" 0 ||
  fail "node 1: took nothing from $service as a moved adapter's"
echo "exchange: node 2 rejoined node 1 on first_ring from $service ($SECONDS s)"
no_fault_logged
