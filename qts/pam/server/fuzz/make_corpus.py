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

tpsv_hb_check_fuzz: one byte (bit 0 the daemon's key segment, bit 1 the watch's group the
datagram's own, bits 2-3 the repeats, bits 4-7 the seconds past the send time), then a
heartbeat of 10.250.0.3 signed with the target's key, unsigned, changed or cut short.

tpsv_membership_dispatch_fuzz and tpsv_connectivity_dispatch_fuzz: a kind byte (an index
into the target's kinds), a state byte (see dispatch_body_fuzz.cpp), then a body of that
kind made with tpsvwire, well-formed and at the edges of its counts. The group is
10.0.0.2, 10.0.0.3 and 10.0.0.4 (the leader); 10.0.0.1 and 10.0.0.5 are outside it.
"""
import os
import re
import socket
import hashlib
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests'))
from tpsvwire.bodies import (AdapterRecord, ConfigEntry, DeathInFamily, GcEntry, GraceRequest,  # noqa: E402
                             GroupConnectivity, Heartbeat, HeartbeatGrace, JoinRequest, NodeConnectivity,
                             Ping, Proclaim, encode_config, encode_ids, grace_section)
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
    # A refresh: a peer's propagation of another instance, and the packets of a peer that
    # quiesces (any instance), met in the normal state and while this daemon quiesces.
    for kind in (Kind.REFRESH_PROPAGATION, Kind.HEART_BEAT, Kind.JOIN_REQUEST, Kind.GROUP_PROCLAIM,
                 Kind.NODE_CONNECTIVITY, Kind.GROUP_CONNECTIVITY):
        for state, minst in ((0, 0x7FFFFFFF), (32, 0x7FFFFFFF), (0, 9), (32 | 8, 9)):
            p = Packet(kind, bodies.get(kind, b''), from_id=third, from_group=group, to_id=me, to_group=group,
                       machines_inst=minst)
            with open(os.path.join(out, f'refresh{int(kind):02d}_{state}_{minst:x}'), 'wb') as f:
                f.write(bytes([state]) + p.encode())


# The fixed ids of dispatch_body_fuzz.cpp: 10.0.0.4 leads 10.0.0.3 and 10.0.0.2;
# 10.0.0.1 and 10.0.0.5 lead groups of their own.
def fixed_id(n, me=None):
    """Adapter 10.0.0.n; this daemon's own (me) has the instance initialize_state gives."""
    return ip_id(f'10.0.0.{n}', 1700000001 if n == me else 1699999899 + n)


def group_led_by(n):
    return ip_id(f'10.0.0.{n}', 1699999991 - n)


OUR_GROUP, LOW_GROUP, HIGH_GROUP = group_led_by(4), group_led_by(1), group_led_by(5)
# The state byte: bit 0 leads; bits 1-2 the sender (member 10.0.0.2, the other of
# prince and leader, the low stranger, the high stranger); then the switches.
LEADS, OTHER, LOW, HIGH, COMMITTING, OLD, UNSTABLE, GROUP_UNSTABLE, TICKS = 1, 2, 4, 6, 8, 16, 32, 64, 128


def entry_of(n):
    return ConfigEntry('en0', 16 * n, 0, ip_word(f'10.0.0.{n}'), ip_word(f'10.0.0.{n}'))


def record_of(n):
    return AdapterRecord(n, 'en0', f'10.0.0.{n}', ip_word(f'10.0.0.{n}'), ip_word(f'10.0.0.{n}'), 'en0')


def dispatch_body_seeds():
    low, high = fixed_id(1), fixed_id(5)
    membership = [
        # (name, kind index, state, body)
        ('proclaim_higher', 0, LEADS | HIGH | TICKS, Proclaim(high, HIGH_GROUP, record_of(5)).encode()),
        ('proclaim_higher_bare', 0, LEADS | HIGH, Proclaim(high, HIGH_GROUP).encode()),
        ('proclaim_lower', 0, LEADS | LOW, Proclaim(low, LOW_GROUP, record_of(1)).encode()),
        ('proclaim_at_member', 0, HIGH | TICKS, Proclaim(high, HIGH_GROUP, record_of(5)).encode()),
        ('join', 1, LEADS | LOW | TICKS, JoinRequest([low], [entry_of(1)]).encode()),
        ('join_no_config', 1, LEADS | LOW | TICKS, JoinRequest([low]).encode()),
        ('join_higher', 1, LEADS | HIGH, JoinRequest([high], [entry_of(5)]).encode()),
        ('join_old', 1, LEADS | LOW | OLD, JoinRequest([low, ip_id('10.0.0.9', 5)], [entry_of(1)]).encode()),
        ('join_committing', 1, LEADS | LOW | COMMITTING, JoinRequest([low], [entry_of(1)]).encode()),
        ('join_1026', 1, LEADS | LOW, struct.pack('<i', 1025) + low.encode() * 1026),
        ('heartbeat', 2, OTHER, Heartbeat().encode()),
        ('heartbeat_grace', 2, OTHER | TICKS, Heartbeat(HeartbeatGrace(1699999990, 0, 5, 0)).encode()),
        ('heartbeat_grace_ahead', 2, OTHER, Heartbeat(HeartbeatGrace(1700000000, 0, 30, 0)).encode()),
        ('heartbeat_stranger', 2, LOW, Heartbeat().encode()),
        ('not_neighbor', 3, OTHER, b''),
        ('death_of_leader', 4, TICKS, DeathInFamily(fixed_id(4)).encode()),
        ('death_of_member', 4, LEADS | TICKS, DeathInFamily(fixed_id(2)).encode()),
        ('death_of_myself', 4, LEADS, DeathInFamily(fixed_id(4, me=4)).encode()),
        ('dissolve', 5, OTHER, b''),
        ('bad_message', 6, OTHER | GROUP_UNSTABLE, b''),
        ('grace_request', 7, LEADS | TICKS, GraceRequest(20).encode()),
        ('grace_request_unstable', 7, LEADS | GROUP_UNSTABLE, GraceRequest(20, 999999).encode()),
        ('ping', 8, 0, Ping(low, LOW_GROUP).encode()),
        ('ping_ack', 9, LOW, b''),
        ('ping_broadcast', 10, LEADS, Ping(fixed_id(2), OUR_GROUP).encode()),
    ]
    unknown, disabled = Id(0xFFFFFFFE, 0), Id(0xFFFFFFFF, 0)
    gc = GroupConnectivity(7, high, HIGH_GROUP, [GcEntry(HIGH_GROUP, 0, frozenset({5})),
                                                 GcEntry(LOW_GROUP, 0, frozenset({1}))])
    connectivity = [
        ('node', 0, LEADS | TICKS, NodeConnectivity(3, [OUR_GROUP] + [unknown] * 15).encode()),
        ('node_disabled', 0, LEADS | TICKS, NodeConnectivity(4, [disabled] + [unknown] * 15).encode()),
        ('node_other_group', 0, LEADS, NodeConnectivity(5, [LOW_GROUP]).encode()),
        ('group', 1, HIGH | TICKS, gc.encode()),
        ('group_relayed', 1, LOW | TICKS, GroupConnectivity(
            8, low, LOW_GROUP, [GcEntry(LOW_GROUP, 0, frozenset(range(0, 2049, 7)))]).encode()),
        ('group_own', 1, LEADS, GroupConnectivity(9, fixed_id(4, me=4), OUR_GROUP,
                                                  [GcEntry(OUR_GROUP, 0, frozenset({2, 3, 4, 2048}))]).encode()),
        ('group_broadcast', 2, 0, gc.encode()),
    ]
    for out, seeds in (('corpus/membership_dispatch', membership), ('corpus/connectivity_dispatch', connectivity)):
        os.makedirs(out, exist_ok=True)
        for name, kind, state, body in seeds:
            with open(os.path.join(out, name), 'wb') as f:
                f.write(bytes([kind, state]) + body)


def hb_check_seeds():
    """Heartbeats of 10.250.0.3 in group 10.250.0.3:7, sent at 1800000000: signed in
    realm mode with the target's key (aes256_md5 of version 5, bytes 'a' + i), unsigned,
    a body changed, and short ones."""
    out = "corpus/hb_check"
    os.makedirs(out, exist_ok=True)
    key = bytes((ord("a") + i) & 0xFF for i in range(32))
    src, group = word("10.250.0.3"), word("10.250.0.3")
    head = struct.pack("<iiiihhIIIIIIIIIIiIiI", 0, 0, 10, 0, 1, 6, src, 0x40000001, group, 7, word("10.250.0.1"),
                       0x40000001, group, 7, src, 1800000000, 0, 0, 0, 0)
    sig = subprocess.run(["openssl", "enc", "-aes-256-cbc", "-nopad", "-K", key.hex(), "-iv", key[:16].hex()],
                         input=hashlib.md5(head[8:]).digest(), capture_output=True, check=True).stdout
    good = struct.pack("<ii", 5, len(sig)) + head[8:12] + struct.pack("<i", len(sig)) + head[16:] + sig
    seeds = {
        "signed": bytes([1 | 2]) + good,
        "signed_repeated": bytes([1 | 2 | 12]) + good,
        "signed_changed": bytes([1 | 2]) + good[:-1] + bytes([good[-1] ^ 1]),
        "signed_late": bytes([1 | 2 | 0xF0]) + good,
        "unsigned": bytes([2]) + head,
        "unsigned_signing": bytes([1 | 2]) + head,
        "short": bytes([1]) + good[:40],
        "random": bytes([1]) + bytes(range(10)),
    }
    for name, data in sorted(seeds.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


def main():
    hb_check_seeds()
    catalog_seeds()
    packet_header_seeds()
    connectivity()
    machines()
    packet_authent()
    dispatch_seeds()
    dispatch_body_seeds()


if __name__ == '__main__':
    main()
