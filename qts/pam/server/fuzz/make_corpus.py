#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets here. Run from this directory.

tpsv_catalog_text_fuzz: the texts of the catalog source that have conversions (as gencat
reads them, escapes resolved; one of each signature) and a few hostile conversions.

tpsv_packet_header_fuzz: from the packet format alone, one state byte (bits 0-1 realm,
2 quiescing, 3 refresh grace, 4 grace period, 5 no current network), then a packet. The
daemon under fuzzing has configuration id 10 (11 being refreshed in), instance 5, and the
adapter 10.0.0.1/24.

tpsv_dispatch_fuzz: one well-formed packet of each kind (a state byte, then the packet as
received), made with the Python reading of the formats (qts/pam/tests/tpsvwire): bit 0
of the state byte sets committing_leader, bit 1 committing_client, bit 2 disables the
adapter, bit 3 makes this daemon the leader, bit 4 puts the offset out of range.

tpsv_connectivity_fuzz: node and group connectivity bodies built by the Python reading of
their layout (tpsvwire), valid ones and ones at the edges of their counts, behind the
target's two bytes (kind, network, relayed; sending node).
tpsv_machines_fuzz: machines lists with every kind of line, keyword and error.
tpsv_packet_authent_fuzz: one state byte (bit 0 realm CLUSTER, 1 security on, 2
quiescing, 3 refresh, 4 grace period, 5-6 the last security event), then a packet signed
with the target's fixed AES key (version 7; signatures made by the openssl command) or
unsigned, with the signature lengths at their edges.
"""
import os
import re
import socket
import hashlib
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests'))
from tpsvwire.bodies import (AdapterRecord, ConfigEntry, GcEntry, GroupConnectivity,  # noqa: E402
                             NodeConnectivity, encode_config, encode_ids, grace_section)
from tpsvwire.packet import Id, Kind, Packet, ip_word  # noqa: E402

ESC = {'n': '\n', 't': '\t', '\\': '\\', '"': '"'}


def unescape(t):
    return re.sub(r'\\(.)', lambda m: ESC.get(m.group(1), m.group(1)), t)


def catalog_seeds():
    out = 'corpus/catalog_text'
    os.makedirs(out, exist_ok=True)
    seeds, seen = [], set()
    with open('../msg/tpsv.msg', encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line and not line.startswith('$'):
                text = unescape(line.partition(' ')[2])
                shape = tuple(re.findall(r'%\d+\$[-0-9.]*[a-z]+', text))
                if shape and shape not in seen:
                    seen.add(shape)
                    seeds.append(text)
    seeds += ['%n%n%n', '%1$s %d', '%*1$s', '%4097d', '%1$*2$.*3$ld', '%65$s', '%hhhd', '%', '%%%',
              '%2$s %2$d', '%m %lc %Lf %ls']
    for i, s in enumerate(sorted(set(seeds))):
        with open(os.path.join(out, f'seed{i:04d}'), 'wb') as f:
            f.write(s.encode('utf-8'))


OUT = "corpus/packet_header"


def word(ip):
    return struct.unpack("<I", socket.inet_aton(ip))[0]


def inst(n, maskbits=8):
    return (n & 0x7FFFFFF) | (maskbits << 27)


def packet(kind, body=b"", *, length=None, vers=(1, 6), frm="10.0.0.2", to="10.0.0.1", mid=10, minst=5,
           status=0, offset=0):
    length = len(body) if length is None else length
    head = struct.pack("<iiiihhIIIIIIIIIIiIiI", 0, 0, kind, length, vers[0], vers[1], word(frm), inst(500),
                       word(frm), inst(501), word(to), inst(100), word(to), inst(101), word(frm), 1700000000,
                       status, mid, offset, minst)
    assert len(head) == 76
    return head + body


def addr(node, net):
    return struct.unpack('<I', bytes([10, net, node >> 8, node & 255]))[0]


def gid(leader, net):
    return Id(addr(leader, net), 0x28000140 + net)


def connectivity():
    """Seeds of tpsv_connectivity_fuzz, as its fixture names the nodes and groups: this
    node 2 leads {1, 2, 3} on network 0 and is in {2, 4, 5} led by 4 on network 1."""
    out = 'corpus/connectivity'
    os.makedirs(out, exist_ok=True)
    unknown, disabled = Id(0xFFFFFFFE, 0), Id(0xFFFFFFFF, 0x28000141)
    seeds = [
        (0, 1, NodeConnectivity(0, [gid(2, 0), disabled] + [unknown] * 14).encode()),
        (0, 3, NodeConnectivity(9, [gid(2, 0), gid(4, 1)] + [unknown] * 14).encode()),
        (0, 3, NodeConnectivity(9, [gid(6, 0), unknown]).encode()),
        (1, 1, GroupConnectivity(5, Id(addr(2, 0), 0x28000102), gid(2, 0),
                                 [GcEntry(gid(2, 0), 0, frozenset({1, 2, 3})),
                                  GcEntry(disabled, 1, frozenset({3}))]).encode()),
        (3, 4, GroupConnectivity(6, Id(addr(4, 1), 0x28000104), gid(4, 1),
                                 [GcEntry(gid(4, 1), 1, frozenset({2, 4, 5, 6})),
                                  GcEntry(gid(7, 0), 0, frozenset(range(0, 2049, 9)))]).encode()),
        (7, 6, GroupConnectivity(7, Id(addr(7, 0), 0x28000107), gid(7, 0),
                                 [GcEntry(gid(7, 0), 0, frozenset({6, 7, 2048}))]).encode()),
        (1, 1, GroupConnectivity(8, Id(addr(2, 0), 0x28000102), gid(2, 0),
                                 [GcEntry(gid(2, 0), 0, frozenset(range(0, 8 * 118, 8)))]).encode()),
    ]
    for i, (flags, node, body) in enumerate(seeds):
        with open(os.path.join(out, f'seed{i:04d}'), 'wb') as f:
            f.write(bytes([flags, node]) + body)


def packet_header_seeds():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "same_instance": bytes([0]) + packet(14),
        "no_configuration": bytes([0]) + packet(14, mid=0, minst=9),
        "other_configuration": bytes([2]) + packet(14, mid=12, minst=9),
        "incoming_while_quiescing": bytes([4]) + packet(14, mid=11, minst=9),
        "other_instance_wolq": bytes([0]) + packet(10, struct.pack("<iiii", 1, 2, 3, 4), minst=9),
        "other_instance_cluster_no_network": bytes([2 | 32]) + packet(20, minst=9, offset=3),
        "any_instance": bytes([0]) + packet(14, minst=0x7FFFFFFF),
        "mirva_stable_older": bytes([1]) + packet(14, minst=3, status=0),
        "old_version": bytes([2 | 32]) + packet(14, minst=9, vers=(1, 0), offset=15),
        "broadcast": bytes([3]) + packet(21, to="10.0.0.255"),
        "from_myself": bytes([3]) + packet(18, frm="10.0.0.1", to="10.0.0.1"),
        "len_past_bytes": bytes([0]) + packet(13, b"abc", length=40),
        "len_too_large": bytes([0]) + packet(13, length=9489),
        "negative_len": bytes([0]) + packet(13, length=-1),
        "header_cut": bytes([0]) + packet(13)[:50],
        "full_body": bytes([0]) + packet(19, bytes(9488)),
        "trailer": bytes([0]) + packet(10, bytes(16)) + bytes(20),
    }
    for name, data in sorted(seeds.items()):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


HEADER = '*InstanceNumber=7\n*configId=1\n'
NETS = ('Network Name ring_a\nNetwork Type ip\n1 en0 10.0.0.1\n2 en0 10.0.0.2\n'
        'Network Name ring_b\n1 en1 10.0.1.1 tty0\n3 en1 localhost\n')
KEYWORDS = ('TS_Frequency=2\nTS_Sensitivity=4\nTS_FixedPriority=30\nTS_LogLength=5000\n'
            '*!TS_PinText\n*!TS_PinData\n*!TS_PinStack\n*!TS_PinText\n*!TS_realm=CLUSTER\n'
            '*!TS_environment=PELMORAN\n*!TS_EnableIPAT\n*!TS_MigrateToTamrix\n*!TS_MIRVA_version=2\n'
            '*!TpSvSeCStatus=on\n*!TpSvSeCStatus=maybe\n*!TS_realm=NOWHERE\n')
NETWORK_KEYWORDS = ('*!TS_Frequency=3\n*!TS_Sensitivity=5\n*!NIM_parameters=-l 3\n'
                    '*!NIM_pathname=/usr/lib/zt-test/nimstub\n*!NIM_Src_Routing=0\n'
                    '*!NIM_adapter_name=fast\n*!NIM_adapter_pathname=/bin/fast\n'
                    '*!NIM_adapter_parameters=-x\n*!Local_adapter en0 fast\n'
                    '*!Service Address=10.0.0.50\n*!Node of Service Address=2\n'
                    '*!Service Address=ten\n*!Node of Service Address=-2\n')


def machines():
    out = 'corpus/machines'
    os.makedirs(out, exist_ok=True)
    seventeen = ''.join(f'Network Name n{i}\n1 en0 10.1.{i}.1\n' for i in range(17))
    seeds = [
        HEADER + NETS,
        HEADER + KEYWORDS + NETS + NETWORK_KEYWORDS,
        HEADER + 'Network Name a\n1 en0 10.0.0.1\nNetwork Name b\n2 en1 10.0.0.1\n',  # address twice
        HEADER + 'Network Name a\n1 en0 10.0.0.1\n1 en0 10.0.0.2\nNetwork Name a\n',  # node, name twice
        HEADER + 'Network Name a\n2049 en0 10.0.0.1\n1 en0\n1 abcdefgh 10.0.0.1\n1 e again.example\n',
        HEADER + 'Network Name a\n1 en0 no.such.host\n2 en0 -\n3 en0 .\n4 en0 *\n',
        HEADER + '* ' + 'c' * 90 + '\n' + NETS + '4 en1 10.0.1.4',  # overlong, last line unended
        HEADER + seventeen,
        HEADER + 'Network Name ' + 'n' * 60 + '\nNetwork Type ' + 't' * 20 + '\nNetwork Name\n',
        HEADER + '*!TpSvSeCStatus=error\n' + NETS,
        '*configId=1\n' + NETS,
        '*InstanceNumber=4294967296\n*configId=1\n',
        '*InstanceNumber= 3 \n*configId=9\n* only comments\n\n',
        '',
    ]
    for i, s in enumerate(seeds):
        with open(os.path.join(out, f'seed{i:04d}'), 'wb') as f:
            f.write(s.encode())


AUTHENT_KEY = bytes(0x63 + i for i in range(32))


def aes_md5_signature(data):
    """An aes256_md5 signature: the MD5 digest enciphered in AES-256-CBC, the key's
    first 16 bytes the chaining value."""
    return subprocess.run(["openssl", "enc", "-aes-256-cbc", "-nopad", "-K", AUTHENT_KEY.hex(), "-iv",
                           AUTHENT_KEY[:16].hex()], input=hashlib.md5(data).digest(), capture_output=True,
                          check=True).stdout


def signed(body, realm_mode, version=7):
    head = packet(10, body)
    if realm_mode:
        sig = aes_md5_signature(head[8:] + body)
        return struct.pack("<ii", version, len(sig)) + head[8:12] + struct.pack("<i", len(sig) + len(body)) + \
            head[16:] + sig + body
    sig = aes_md5_signature(head[8:])
    return struct.pack("<i", version) + sig[:4] + head[8:] + body


def packet_authent():
    out = "corpus/packet_authent"
    os.makedirs(out, exist_ok=True)
    body = bytes(range(24))
    good = signed(body, True)
    seeds = {
        "cluster_signed": bytes([1 | 2]) + good,
        "cluster_signed_security_off": bytes([1]) + good,
        "cluster_unknown_version": bytes([1 | 2]) + signed(body, True, version=9),
        "cluster_body_changed": bytes([1 | 2]) + good[:-1] + bytes([good[-1] ^ 1]),
        "cluster_signature_past_len": bytes([1 | 2]) + good[:4] + struct.pack("<i", 41) + good[8:],
        "cluster_signature_1025": bytes([1 | 2]) + good[:4] + struct.pack("<i", 1025) + good[8:],
        "cluster_empty_body": bytes([1 | 2]) + signed(b"", True),
        "wolq_signed": bytes([2]) + signed(body, False),
        "wolq_signed_security_off": bytes([0]) + signed(body, False),
        "unsigned_on": bytes([1 | 2]) + packet(10, body),
        "unsigned_refresh_turned_on": bytes([1 | 2 | 8 | (2 << 5)]) + packet(10, body),
        "unsigned_grace": bytes([1 | 2 | 16]) + packet(10, body),
        "unsigned_quiesce_key_changed": bytes([2 | 4 | (3 << 5)]) + packet(10, body),
    }
    for name, data in sorted(seeds.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def ip_id(text, seconds):
    return Id(ip_word(text), seconds & 0x7FFFFFF | 8 << 27)


def dispatch_seeds():
    out = 'corpus/dispatch'
    os.makedirs(out, exist_ok=True)
    me, peer, third = ip_id('10.0.0.1', 1700000001), ip_id('10.0.0.2', 1700000000), ip_id('10.0.0.3', 1700000000)
    group = ip_id('10.0.0.3', 1699999990)
    entries = [ConfigEntry('en0', 16 * n, 0, ip_word(f'10.0.0.{n}'), ip_word(f'10.0.0.{n}')) for n in (1, 2, 3)]
    ids = encode_ids([me, peer, third])
    two = encode_ids([peer, group])
    record = AdapterRecord(2, 'en0', '10.0.0.2', ip_word('10.0.0.2'), ip_word('10.0.0.2')).encode()
    ptc = encode_config(entries) + struct.pack('<IIB3x', 2, 12, 0)
    configuration = group.encode() + struct.pack('<I', 1) + encode_config(entries)
    bodies = {
        Kind.JOIN_REQUEST: encode_ids([peer]) + encode_config(entries[1:2]),
        Kind.HEART_BEAT: b'', Kind.DEATH_IN_FAMILY: third.encode(), Kind.PTC: ptc,
        Kind.GROUP_PROCLAIM: two + record, Kind.NODE_CONNECTIVITY: encode_ids([group] * 17),
        Kind.GROUP_CONNECTIVITY: struct.pack('<ii', 1, 8), Kind.GROUP_CONNECTIVITY_BROADCAST: struct.pack('<ii', 1, 8),
        Kind.COMMIT: ids + grace_section(30), Kind.COMMIT_BROADCAST: ids, Kind.PING: two,
        Kind.PING_BROADCAST: two, Kind.GRACE_REQUEST: grace_section(20),
        Kind.ADAPTER_CONFIGURATION: configuration, Kind.ADAPTER_CONFIGURATION_BROADCAST: configuration,
        Kind.DAEMON_ROUTING_MESSAGE: bytes(64),
    }
    # The state in which each kind reaches a handler.
    states = {Kind.PTC_ACK: 9, Kind.PTC_NAK: 9, Kind.PTC: 2}
    for kind in range(1, 33):
        p = Packet(kind, bodies.get(kind, b''), from_id=third, from_group=group, to_id=me, to_group=group)
        with open(os.path.join(out, f'kind{kind:02d}'), 'wb') as f:
            f.write(bytes([states.get(kind, 0)]) + p.encode())
    # A 1.0 sender's join, a commit to sort, a client request.
    for name, kind, body, vers in (('join10', Kind.JOIN_REQUEST, encode_ids([third, peer]), (1, 0)),
                                   ('commit10', Kind.COMMIT, encode_ids([third, me]), (1, 0))):
        p = Packet(kind, body, vers=vers, from_id=third, from_group=group, to_id=me, to_group=group)
        with open(os.path.join(out, name), 'wb') as f:
            f.write(b'\x02' + p.encode())
    with open(os.path.join(out, 'client'), 'wb') as f:
        f.write(b'\x00' + Packet(140).encode())


def main():
    catalog_seeds()
    packet_header_seeds()
    connectivity()
    machines()
    packet_authent()
    dispatch_seeds()


if __name__ == '__main__':
    main()
