#!/usr/bin/python3
# Reachability stand-in for ping: "ping [-c COUNT] ADDRESS" sends COUNT ICMP echo requests
# (default 1) over a raw socket, waits at most WAIT seconds for each reply, and succeeds
# when one came back. The test harness runs as root of its own namespaces, which gives
# the raw socket without any real privilege.
import getopt
import ipaddress
import os
import select
import socket
import struct
import sys
import time

WAIT = 2.0
ECHO = struct.Struct(">BBHHH")  # type, code, checksum, identifier, sequence
PAYLOAD = b"zt-ping-standin!" * 3


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f">{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def echo(sock, v6, addr, ident, seq):
    """True when the reply to one echo request arrives within WAIT seconds."""
    request_type, reply_type = (128, 129) if v6 else (8, 0)
    # The kernel fills in the ICMPv6 checksum itself.
    sum_ = 0 if v6 else checksum(ECHO.pack(request_type, 0, 0, ident, seq) + PAYLOAD)
    packet = ECHO.pack(request_type, 0, sum_, ident, seq) + PAYLOAD
    try:
        sock.sendto(packet, (addr, 0))
    except OSError as e:
        print(f"ping: sendto {addr}: {e.strerror}")
        return False
    deadline = time.monotonic() + WAIT
    while (left := deadline - time.monotonic()) > 0:
        if not select.select([sock], [], [], left)[0]:
            break
        data, peer = sock.recvfrom(65535)
        if not v6:  # raw IPv4 sockets deliver the IP header too
            data = data[(data[0] & 0x0F) * 4:]
        if len(data) < ECHO.size or ipaddress.ip_address(peer[0]) != ipaddress.ip_address(addr):
            continue
        rtype, _, _, rident, rseq = ECHO.unpack_from(data)
        if rtype == reply_type and rident == ident and rseq == seq:
            return True
    return False


def main(args):
    usage = "usage: ping [-c COUNT] ADDRESS\n"
    try:
        opts, rest = getopt.getopt(args, "c:")
    except getopt.GetoptError as e:
        sys.stderr.write(f"ping: {e}\n{usage}")
        return 2
    count = 1
    for _, value in opts:
        if not value.isdigit() or not 1 <= int(value) <= 1000:
            sys.stderr.write(f"ping: bad count {value!r}\n")
            return 2
        count = int(value)
    if len(rest) != 1:
        sys.stderr.write(usage)
        return 2
    addr = rest[0]
    try:
        v6 = ipaddress.ip_address(addr).version == 6
    except ValueError:
        sys.stderr.write(f"ping: {addr}: not a numeric address\n")
        return 2
    try:
        sock = socket.socket(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_RAW,
                             socket.IPPROTO_ICMPV6 if v6 else socket.IPPROTO_ICMP)
    except OSError as e:
        sys.stderr.write(f"ping: cannot open an ICMP socket: {e.strerror}\n")
        return 2
    ident = os.getpid() & 0xFFFF
    received = 0
    for seq in range(1, count + 1):
        if echo(sock, v6, addr, ident, seq):
            received += 1
            print(f"reply from {addr}: icmp_seq={seq}")
    print(f"{count} packets transmitted, {received} received")
    return 0 if received else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
